// Command-line handling of the launcher: its own options, path joining and the argument list
// handed to the scripting runtime. Portable; no platform calls.
#pragma once

#include <string>
#include <vector>

namespace runnel {

// What the launcher's own options left behind.
struct Options {
  std::vector<std::wstring> arguments;  // surviving arguments; [0] is the program name
  std::wstring runtime;                 // value of --runnel-runtime, empty when absent
  bool console = false;                 // --runnel-console seen
};

// Case-insensitive comparison of two wide strings (ASCII letters fold; the options are ASCII).
bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b);

// Removes "--runnel-console", "--runnel-runtime=VALUE" and "--runnel-runtime VALUE" from the
// argument list, each argument examined once and in order; a later option wins over an earlier.
Options ParseOptions(const std::vector<std::wstring>& arguments);

// Joins a directory and a name: the name alone for an empty directory, no separator when the
// directory already ends in a slash or in the given separator, otherwise that separator.
std::wstring JoinPath(const std::wstring& dir, const std::wstring& name, wchar_t separator);

// The runtime's argument list: program name (or "runnel"), "-I", "-s", "-S", "-c", the boot
// script, then the surviving arguments after the program name.
std::vector<std::wstring> RuntimeArguments(const std::vector<std::wstring>& arguments,
                                           const std::wstring& bootScript);

}  // namespace runnel
