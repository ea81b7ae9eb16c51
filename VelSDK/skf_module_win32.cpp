#include <windows.h>

#include "skf_module.h"

namespace velsdk {

void *load_module(const char *file_name) noexcept {
  if (!file_name) return nullptr;
  // A library must not put up the system's error box for a missing file or dependency; the
  // caller gets the failure as a result code instead.
  DWORD previous = 0;
  const BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE module = LoadLibraryA(file_name);
  if (quiet) SetThreadErrorMode(previous, nullptr);
  return module;
}

void *module_symbol(void *module, const char *name) noexcept {
  FARPROC f = GetProcAddress(static_cast<HMODULE>(module), name);
  void *address;
  static_assert(sizeof f == sizeof address, "function and data pointers have one size");
  std::memcpy(&address, &f, sizeof address);
  return address;
}

void release_module(void *module) noexcept {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace velsdk
