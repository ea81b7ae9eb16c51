// Windows side of the launcher: a GUI-subsystem program that reads its command line, finds the
// runtime DLL beside itself and reports failures in a message box.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runnel_boot_script.h"
#include "runnel_platform.h"

namespace runnel {
namespace platform {

const wchar_t kSeparator = L'\\';
const wchar_t kLineBreak[] = L"\r\n";

namespace {

constexpr DWORD kPathBuffer = MAX_PATH;

const wchar_t kBootScript[] =
    RUNNEL_BOOT_SCRIPT_HEAD
    L"        ctypes.windll.user32.MessageBoxW(None, sio.getvalue(), 'Error', 0)\n"
    L"    except Exception:\n"
    L"        pass\n"
    RUNNEL_BOOT_SCRIPT_TAIL;

}  // namespace

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::vector<std::wstring> RuntimeLibraryNames() { return {L"python38.dll", L"python3.dll"}; }

const wchar_t* BootScript() { return kBootScript; }

bool CommandLine(std::vector<std::wstring>& arguments) {
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr) return false;
  for (int i = 0; i < count; ++i) arguments.emplace_back(split[i]);
  LocalFree(split);
  return true;
}

std::wstring ExecutablePath() {
  wchar_t buffer[kPathBuffer];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, kPathBuffer);
  // A truncated path (length == buffer size) is used as the system truncated it.
  return std::wstring(buffer, length);
}

bool IsRelative(const std::wstring& path) { return PathIsRelativeW(path.c_str()) != FALSE; }

bool FullPath(const std::wstring& path, std::wstring& full) {
  wchar_t buffer[kPathBuffer];
  const DWORD length = GetFullPathNameW(path.c_str(), kPathBuffer, buffer, nullptr);
  // A result that does not fit the buffer counts as a failure to resolve.
  if (length == 0 || length >= kPathBuffer) return false;
  full.assign(buffer, length);
  return true;
}

bool Exists(const std::wstring& path) { return PathFileExistsW(path.c_str()) != FALSE; }

bool SetLibraryDirectory(const std::wstring& dir) {
  return SetDllDirectoryW(dir.c_str()) != FALSE;
}

void ResetLibraryDirectory() { SetDllDirectoryW(nullptr); }

void SetVariable(const wchar_t* name, const std::wstring& value) {
  SetEnvironmentVariableW(name, value.c_str());
}

void* LoadRuntime(const std::wstring& path, std::wstring& error) {
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    const DWORD code = GetLastError();
    wchar_t text[32];
    wsprintfW(text, L" (error 0x%08X)", code);
    error = text;
  }
  return reinterpret_cast<void*>(module);
}

RuntimeMain FindRuntimeMain(void* library) {
  FARPROC entry = GetProcAddress(static_cast<HMODULE>(library), "Py_Main");
  return reinterpret_cast<RuntimeMain>(reinterpret_cast<void*>(entry));
}

void FreeRuntime(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void OpenConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
  // Failures to reopen leave the stream as it was.
  (void)std::freopen("CONOUT$", "w", stdout);
  (void)std::freopen("CONOUT$", "w", stderr);
  (void)std::freopen("CONIN$", "r", stdin);
}

void ShowError(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), L"Sluicegate", MB_ICONERROR | MB_OK);
}

}  // namespace platform
}  // namespace runnel

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return runnel::Run(); }
