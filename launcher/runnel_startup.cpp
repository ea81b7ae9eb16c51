// The launcher's start-up sequence: options, directories, environment, runtime library, then the
// runtime's main entry with the boot script. Every failure is shown and ends with exit code 1.
#include <cstddef>
#include <string>
#include <vector>

#include "runnel_options.h"
#include "runnel_platform.h"

namespace runnel {
namespace {

// Used when --runnel-runtime is absent or empty; being relative, it is looked up beside the
// executable first.
const wchar_t kDefaultRuntime[] = L"runtime";

// Everything the launcher holds for the run. Teardown happens in the destructor, so every path
// out of Run() unloads the runtime and restores the library search directory.
struct LauncherState {
  // The handle the destructor frees; null until LoadRuntime succeeds.
  void* runtimeModule = nullptr;
  platform::RuntimeMain runtimeMain = nullptr;
  std::wstring executablePath;
  std::wstring homeDirectory;
  std::wstring runtimeDirectory;
  std::wstring runtimeLibraryName;
  Options options;
  std::vector<std::wstring> runtimeArguments;
  // Points into the strings of runtimeArguments, so that vector must not change once these are
  // taken.
  std::vector<wchar_t*> runtimeArgumentPointers;
  bool libraryDirectorySet = false;

  LauncherState() = default;
  // Copying is disabled so that the library is freed and the search directory reset at most once.
  LauncherState(const LauncherState&) = delete;
  LauncherState& operator=(const LauncherState&) = delete;
  ~LauncherState() {
    if (runtimeModule != nullptr) {
      platform::FreeRuntime(runtimeModule);
      runtimeModule = nullptr;
    }
    if (libraryDirectorySet) {
      platform::ResetLibraryDirectory();
      libraryDirectorySet = false;
    }
  }
};

int Fail(const std::wstring& text) {
  platform::ShowError(text);
  return 1;
}

// Finds the runtime directory; on failure returns false with the message in `failure`.
bool ResolveRuntimeDirectory(LauncherState& state, std::wstring& failure) {
  const std::wstring name =
      state.options.runtime.empty() ? std::wstring(kDefaultRuntime) : state.options.runtime;
  const bool relative = platform::IsRelative(name);
  const std::wstring candidate =
      relative ? JoinPath(state.homeDirectory, name, platform::kSeparator) : name;
  if (!platform::FullPath(candidate, state.runtimeDirectory)) {
    failure = L"Cannot resolve runtime directory";
    return false;
  }
  // A relative name missing beside the program may still name a directory under the current one.
  if (relative && !platform::Exists(state.runtimeDirectory)) {
    std::wstring fromCurrent;
    if (platform::FullPath(name, fromCurrent) && platform::Exists(fromCurrent)) {
      state.runtimeDirectory = fromCurrent;
    }
  }
  if (!platform::Exists(state.runtimeDirectory)) {
    failure = std::wstring(L"Missing runtime directory:") + platform::kLineBreak +
              state.runtimeDirectory;
    return false;
  }
  return true;
}

int Start(LauncherState& state) {
  std::vector<std::wstring> arguments;
  if (!platform::CommandLine(arguments)) return Fail(L"CommandLineToArgvW failed");
  state.options = ParseOptions(arguments);

  state.executablePath = platform::ExecutablePath();
  if (state.executablePath.empty()) return Fail(L"Cannot determine executable path");
  // Scans back to the last separator: for "/opt/app/runnel", cut stops at 9 and the home directory
  // becomes "/opt/app", without the trailing separator. A path with no separator at all leaves cut
  // at 0.
  std::size_t cut = state.executablePath.size();
  while (cut > 0 && !platform::IsSeparator(state.executablePath[cut - 1])) --cut;
  if (cut == 0) return Fail(L"Cannot determine executable directory");
  state.homeDirectory = state.executablePath.substr(0, cut - 1);

  std::wstring failure;
  if (!ResolveRuntimeDirectory(state, failure)) return Fail(failure);

  const std::vector<std::wstring> names = platform::RuntimeLibraryNames();
  // The first name that exists wins; when none does, the message names the most specific one.
  for (const std::wstring& name : names) {
    if (platform::Exists(JoinPath(state.runtimeDirectory, name, platform::kSeparator))) {
      state.runtimeLibraryName = name;
      break;
    }
  }
  if (state.runtimeLibraryName.empty()) {
    return Fail(L"Missing " + names.front() + L" in runtime:" + platform::kLineBreak +
                state.runtimeDirectory);
  }

  // Set before loading so that the runtime's own dependencies resolve from its directory; the flag
  // records whether there is anything for the destructor to undo.
  state.libraryDirectorySet = platform::SetLibraryDirectory(state.runtimeDirectory);
  // The variables are set before the runtime starts, because the boot script reads RUNNEL_HOME to
  // extend its module path.
  platform::SetVariable(L"RUNNEL", state.executablePath);
  platform::SetVariable(L"RUNNEL_HOME", state.homeDirectory);
  platform::SetVariable(L"RUNNEL_RUNTIME", state.runtimeDirectory);

  std::wstring error;
  state.runtimeModule = platform::LoadRuntime(
      JoinPath(state.runtimeDirectory, state.runtimeLibraryName, platform::kSeparator), error);
  if (state.runtimeModule == nullptr) {
    return Fail(L"Cannot load " + state.runtimeLibraryName + L" from:" + platform::kLineBreak +
                state.runtimeDirectory + error);
  }
  state.runtimeMain = platform::FindRuntimeMain(state.runtimeModule);
  if (state.runtimeMain == nullptr) return Fail(L"Py_Main is missing in " + state.runtimeLibraryName);

  // The console is attached only after every failure check has passed.
  if (state.options.console) platform::OpenConsole();

  state.runtimeArguments = RuntimeArguments(state.options.arguments, platform::BootScript());
  // &arg[0] gives the writable buffer that the runtime's entry signature requires; the pointers
  // stay valid because the strings are not touched again during the call.
  for (std::wstring& arg : state.runtimeArguments) state.runtimeArgumentPointers.push_back(&arg[0]);
  // The runtime's own return value becomes the exit code.
  return state.runtimeMain(static_cast<int>(state.runtimeArgumentPointers.size()),
                           state.runtimeArgumentPointers.data());
}

}  // namespace

int Run() {
  // The state lives here so that its destructor unloads the runtime after Start returns, whether
  // it failed early or the runtime ran to completion.
  LauncherState state;
  return Start(state);
}

}  // namespace runnel
