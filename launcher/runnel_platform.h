// What the start-up sequence needs from the operating system; one implementation per platform
// (runnel_win32.cpp, runnel_linux.cpp).
#pragma once

#include <string>
#include <vector>

namespace runnel {
namespace platform {

using RuntimeMain = int (*)(int, wchar_t**);

// The path separator used when joining, and whether a character separates path components.
extern const wchar_t kSeparator;
bool IsSeparator(wchar_t c);
// The line break inside failure messages.
extern const wchar_t kLineBreak[];
// Runtime library names, most specific first.
std::vector<std::wstring> RuntimeLibraryNames();
// The program the runtime runs with -c.
const wchar_t* BootScript();

// The process's arguments, [0] the program name; false when they cannot be read.
bool CommandLine(std::vector<std::wstring>& arguments);
// The full path of the running executable; empty when it cannot be determined.
std::wstring ExecutablePath();
bool IsRelative(const std::wstring& path);
// Full, normalised form of a path (relative paths against the current directory).
bool FullPath(const std::wstring& path, std::wstring& full);
bool Exists(const std::wstring& path);
// Makes the runtime directory the search directory for libraries the runtime loads; false when
// it is not installed (nothing to undo).
bool SetLibraryDirectory(const std::wstring& dir);
void ResetLibraryDirectory();
void SetVariable(const wchar_t* name, const std::wstring& value);
// Loads a library by full path; on failure returns null and describes the error in `error`
// (the text that follows the directory in the failure message).
void* LoadRuntime(const std::wstring& path, std::wstring& error);
RuntimeMain FindRuntimeMain(void* library);
void FreeRuntime(void* library);
// Gives the process a console (the parent's, else a new one) on its standard streams.
void OpenConsole();
// Shows a start-up failure to the user.
void ShowError(const std::wstring& text);

}  // namespace platform

// The whole start-up sequence; returns the process exit code.
int Run();

}  // namespace runnel
