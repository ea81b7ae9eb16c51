// Loading an SKF library at run time by file name: one implementation per platform
// (skf_module_posix.cpp: dlopen; skf_module_win32.cpp: LoadLibraryA).
#pragma once

#include <cstring>

namespace velsdk {

// Loads the library (the platform's search applies to a bare name; an already loaded library is
// found by its name) and takes one reference to it. Null when it cannot be loaded.
void *load_module(const char *file_name) noexcept;
// The address that the library exports under `name`, or null.
void *module_symbol(void *module, const char *name) noexcept;
// Releases one reference taken by load_module.
void release_module(void *module) noexcept;

// An exported function as a typed pointer (null when the library lacks it).
template <class Function>
Function module_function(void *module, const char *name) noexcept {
  void *address = module ? module_symbol(module, name) : nullptr;
  Function f;
  static_assert(sizeof f == sizeof address, "function and data pointers have one size");
  std::memcpy(&f, &address, sizeof f);
  return f;
}

}  // namespace velsdk
