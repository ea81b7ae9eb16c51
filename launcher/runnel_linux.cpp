// Linux side of the launcher: reads argv, finds the shared scripting runtime beside itself,
// loads it with dlopen and reports failures on standard error (and in a dialog where a display
// and a dialog tool exist). Wide strings are decoded from the locale's encoding; bytes that do
// not decode are kept as U+DC80..U+DCFF, the same escape the runtime applies to its arguments.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "runnel_boot_script.h"
#include "runnel_platform.h"

#ifndef RUNNEL_RUNTIME_LIBRARY
#error "RUNNEL_RUNTIME_LIBRARY (the versioned runtime library file name) must be defined"
#endif

extern "C" int runnel_message_box(const wchar_t* text, const wchar_t* caption);

namespace runnel {
namespace platform {

const wchar_t kSeparator = L'/';
const wchar_t kLineBreak[] = L"\n";

namespace {

int g_argc = 0;
char** g_argv = nullptr;

// The boot script: extends the module path below the home directory and imports the bootstrap
// module; an ordinary exception is shown through the launcher's own message function (exported
// from the executable), falling back to standard error.
const wchar_t kBootScript[] =
    RUNNEL_BOOT_SCRIPT_HEAD
    L"        show = ctypes.CDLL(None).runnel_message_box\n"
    L"        show.argtypes = [ctypes.c_wchar_p, ctypes.c_wchar_p]\n"
    L"        show(sio.getvalue(), 'Error')\n"
    L"    except Exception:\n"
    L"        sys.stderr.write(sio.getvalue())\n"
    RUNNEL_BOOT_SCRIPT_TAIL;

std::wstring Decode(const char* bytes) {
  std::wstring out;
  std::mbstate_t state{};
  const char* p = bytes;
  std::size_t left = std::strlen(bytes);
  while (left > 0) {
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, p, left, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      out.push_back(static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(*p)));
      state = std::mbstate_t{};
      ++p;
      --left;
    } else {
      out.push_back(c);
      const std::size_t used = n == 0 ? 1 : n;
      p += used;
      left -= used;
    }
  }
  return out;
}

std::string Encode(const std::wstring& text) {
  std::string out;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (wchar_t c : text) {
    if (c >= 0xDC80 && c <= 0xDCFF) {
      out.push_back(static_cast<char>(c - 0xDC00));
      continue;
    }
    const std::size_t n = std::wcrtomb(buffer, c, &state);
    if (n == static_cast<std::size_t>(-1)) {
      out.push_back('?');
      state = std::mbstate_t{};
    } else {
      out.append(buffer, n);
    }
  }
  return out;
}

bool OnPath(const char* tool) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs(path);
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a dialog tool and waits for the user to dismiss it.
void RunDialog(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (child > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void ShowDialog(const std::string& text, const std::string& caption) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return;
  if (OnPath("zenity")) {
    RunDialog({"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + text});
  } else if (OnPath("kdialog")) {
    RunDialog({"kdialog", "--title", caption, "--error", text});
  } else if (OnPath("xmessage")) {
    RunDialog({"xmessage", "-center", "-title", caption, text});
  }
}

}  // namespace

void SetArguments(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

bool IsSeparator(wchar_t c) { return c == L'/'; }

std::vector<std::wstring> RuntimeLibraryNames() {
  return {Decode(RUNNEL_RUNTIME_LIBRARY), L"libpython3.so"};
}

const wchar_t* BootScript() { return kBootScript; }

bool CommandLine(std::vector<std::wstring>& arguments) {
  if (g_argv == nullptr) return false;
  for (int i = 0; i < g_argc; ++i) arguments.push_back(Decode(g_argv[i]));
  return true;
}

std::wstring ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::wstring();
  buffer[length] = '\0';
  return Decode(buffer);
}

bool IsRelative(const std::wstring& path) { return path.empty() || path[0] != L'/'; }

bool FullPath(const std::wstring& path, std::wstring& full) {
  std::wstring absolute = path;
  if (IsRelative(path)) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    absolute = Decode(cwd) + L"/" + path;
  }
  // Lexical normalisation, as on Windows: "." and empty components go, ".." drops one level.
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= absolute.size()) {
    std::size_t end = absolute.find(L'/', start);
    if (end == std::wstring::npos) end = absolute.size();
    const std::wstring part = absolute.substr(start, end - start);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::wstring result;
  for (const std::wstring& part : parts) result += L"/" + part;
  if (result.empty()) result = L"/";
  if (Encode(result).size() >= PATH_MAX) return false;
  full = result;
  return true;
}

bool Exists(const std::wstring& path) {
  struct stat info;
  return stat(Encode(path).c_str(), &info) == 0;
}

// The runtime is loaded by its full path and finds its own dependencies through the system's
// loader paths; Linux has no per-process library directory to install.
bool SetLibraryDirectory(const std::wstring&) { return false; }

void ResetLibraryDirectory() {}

void SetVariable(const wchar_t* name, const std::wstring& value) {
  setenv(Encode(name).c_str(), Encode(value).c_str(), 1);
}

void* LoadRuntime(const std::wstring& path, std::wstring& error) {
  // Global symbols: the runtime's extension modules resolve its API against the loaded library.
  void* library = dlopen(Encode(path).c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = L" (" + Decode(reason != nullptr ? reason : "unknown error") + L")";
  }
  return library;
}

RuntimeMain FindRuntimeMain(void* library) {
  return reinterpret_cast<RuntimeMain>(dlsym(library, "Py_Main"));
}

void FreeRuntime(void* library) { dlclose(library); }

void OpenConsole() {
  // The controlling terminal stands in for the console; without one the streams stay as they are.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return;
  close(fd);
  (void)std::freopen("/dev/tty", "w", stdout);
  (void)std::freopen("/dev/tty", "w", stderr);
  (void)std::freopen("/dev/tty", "r", stdin);
}

void ShowError(const std::wstring& text) { runnel_message_box(text.c_str(), L"Sluicegate"); }

}  // namespace platform
}  // namespace runnel

// The launcher's message function, exported from the executable so that scripts reach it through
// ctypes: always standard error, and a dialog where one can be shown.
extern "C" __attribute__((visibility("default"))) int runnel_message_box(const wchar_t* text,
                                                                         const wchar_t* caption) {
  const std::string body = runnel::platform::Encode(text != nullptr ? text : L"");
  const std::string title = runnel::platform::Encode(caption != nullptr ? caption : L"");
  std::fprintf(stderr, "%s: %s\n", title.c_str(), body.c_str());
  std::fflush(stderr);
  runnel::platform::ShowDialog(body, title);
  return 0;
}

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  runnel::platform::SetArguments(argc, argv);
  return runnel::Run();
}
