/*
 * Recognises the launcher's own options without regard to ASCII letter case, takes them out of the
 * argument list, and builds the argument list handed to the runtime. ParseOptions runs first and
 * produces an Options value; its surviving arguments then go to RuntimeArguments, which puts the
 * runtime's fixed switches and the boot script in front of them. JoinPath joins directory and file
 * names for the start-up sequence on both platforms.
 */
#include "runnel_options.h"

#include <cstddef>

namespace runnel {
namespace {

const wchar_t kConsoleOption[] = L"--runnel-console";
const wchar_t kRuntimeOption[] = L"--runnel-runtime";
// The prefix form carries its value in the same argument; the bare form takes the following
// argument.
const wchar_t kRuntimePrefix[] = L"--runnel-runtime=";

// Only A to Z fold, so any other character, including non-ASCII letters, must match exactly.
wchar_t FoldCase(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool StartsWithIgnoreCase(const std::wstring& text, const std::wstring& prefix) {
  // A text shorter than the prefix fails here, before any comparison.
  return text.size() >= prefix.size() &&
         EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

Options ParseOptions(const std::vector<std::wstring>& arguments) {
  Options result;
  const std::wstring prefix(kRuntimePrefix);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& arg = arguments[i];
    // The prefix test comes before the bare test, but the bare option can never match the prefix
    // because it lacks the '='. A bare --runnel-runtime given as the last argument has no value,
    // so it falls through and survives as an ordinary argument.
    if (EqualsIgnoreCase(arg, kConsoleOption)) {
      result.console = true;
    } else if (StartsWithIgnoreCase(arg, prefix)) {
      // An empty value, as in "--runnel-runtime=", leaves runtime empty, which the start-up
      // sequence treats as absent.
      result.runtime = arg.substr(prefix.size());
    } else if (EqualsIgnoreCase(arg, kRuntimeOption) && i + 1 < arguments.size()) {
      result.runtime = arguments[++i];  // the value is never read as an option itself
    } else {
      result.arguments.push_back(arg);
    }
  }
  return result;
}

std::wstring JoinPath(const std::wstring& dir, const std::wstring& name, wchar_t separator) {
  if (dir.empty()) return name;
  // A slash ends a directory everywhere; a backslash only where it is the separator.
  const wchar_t last = dir.back();
  // With separator '\\', "C:\a\" gives "C:\a\name"; with separator '/', "/a" gives "/a/name".
  if (last == L'/' || last == separator) return dir + name;
  return dir + separator + name;
}

std::vector<std::wstring> RuntimeArguments(const std::vector<std::wstring>& arguments,
                                           const std::wstring& bootScript) {
  std::vector<std::wstring> result;
  result.push_back(arguments.empty() ? std::wstring(L"runnel") : arguments[0]);
  // Under -c the runtime runs the next element, the boot script, as its program, and the elements
  // after it become the script's arguments.
  for (const wchar_t* sw : {L"-I", L"-s", L"-S", L"-c"}) result.emplace_back(sw);
  result.push_back(bootScript);
  for (std::size_t i = 1; i < arguments.size(); ++i) result.push_back(arguments[i]);
  return result;
}

}  // namespace runnel
