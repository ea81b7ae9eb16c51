/*
 * Loads with dlopen, resolving every symbol at load time and keeping them local to the handle. A
 * null name returns null without calling dlopen.
 */
#include <dlfcn.h>

#include "skf_module.h"

namespace velsdk {

void *load_module(const char *file_name) noexcept {
  if (!file_name) return nullptr;
  return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void *module_symbol(void *module, const char *name) noexcept { return dlsym(module, name); }

void release_module(void *module) noexcept {
  if (module) dlclose(module);
}

}  // namespace velsdk
