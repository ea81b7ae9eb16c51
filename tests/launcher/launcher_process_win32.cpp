/*
 * Starts the launcher with CreateProcessW and, while it runs, polls every 20 milliseconds for a
 * dialog window owned by its process. The dialog's caption and its longest static text are
 * recorded, then OK is posted to close it. Only the first dialog seen is recorded, and later ones
 * are closed without being read. After sixty seconds the process is terminated with code 255.
 * Strings are UTF-8 at the interface and widened for the Windows calls.
 */
#include <windows.h>

#include <string>

#include "launcher_process.h"

namespace launcher_test {
namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call, with no buffer, returns the needed length; the second fills a string of
  // exactly that size.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::wstring WindowText(HWND window) {
  wchar_t buffer[4096];
  const int n = GetWindowTextW(window, buffer, 4096);
  // A zero or failing result gives an empty string.
  return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::wstring ClassName(HWND window) {
  wchar_t buffer[256];
  const int n = GetClassNameW(window, buffer, 256);
  return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

struct Search {
  DWORD processId;
  HWND dialog;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  Search* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // "#32770" is the dialog window class; returning FALSE stops the enumeration at the first match.
  if (owner == search->processId && ClassName(window) == L"#32770") {
    search->dialog = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindText(HWND window, LPARAM param) {
  std::wstring* text = reinterpret_cast<std::wstring*>(param);
  if (ClassName(window) == L"Static") {
    const std::wstring candidate = WindowText(window);
    // Only a longer Static text replaces the one kept, so shorter or empty Static controls do not
    // overwrite the message.
    if (candidate.size() > text->size()) *text = candidate;
  }
  return TRUE;
}

// Quotes an argument so that CommandLineToArgvW gives it back unchanged.
std::wstring Quote(const std::wstring& arg) {
  // An argument with no spaces, tabs or quotes passes as it is; an empty one still gets quotes so
  // that it survives as an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out.push_back(c);
  }
  out.append(backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

LaunchResult Launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory) {
  std::wstring commandLine = Quote(program.wstring());
  for (const std::string& arg : arguments) commandLine += L" " + Quote(Wide(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  LaunchResult result;
  if (!CreateProcessW(program.wstring().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                      nullptr, directory.wstring().c_str(), &startup, &process)) {
    // On failure the result keeps exit code -1 and no message.
    return result;
  }
  // Poll for the launcher's message box until the process ends; read and dismiss it like a user.
  const DWORD deadline = GetTickCount() + 60000;
  while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
    if (GetTickCount() > deadline) {
      TerminateProcess(process.hProcess, 255);
      break;
    }
    Search search{process.dwProcessId, nullptr};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    // No dialog yet, or a hidden one, means polling goes on.
    if (search.dialog == nullptr || !IsWindowVisible(search.dialog)) continue;
    std::wstring text;
    EnumChildWindows(search.dialog, FindText, reinterpret_cast<LPARAM>(&text));
    if (!result.messageShown) {
      result.messageShown = true;
      result.caption = Utf8(WindowText(search.dialog));
      result.text = Utf8(text);
    }
    // Posting IDOK dismisses the box like pressing OK, letting the launcher go on to exit.
    PostMessageW(search.dialog, WM_COMMAND, IDOK, 0);
  }
  // Waits for the process to end, whether by itself or after termination, before reading its exit
  // code.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

void SetVariable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

}  // namespace launcher_test
