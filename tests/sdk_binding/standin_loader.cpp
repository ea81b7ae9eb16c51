/*
 * Looks up an exported symbol in the library at `path`, with LoadLibraryA and GetProcAddress on
 * Windows or dlopen and dlsym elsewhere, giving null if loading or lookup fails.
 */
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>

namespace bindingtest {

void *library_symbol(const char *path, const char *name) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  FARPROC f = module ? GetProcAddress(module, name) : nullptr;
  void *address;
  std::memcpy(&address, &f, sizeof address);
  return address;
#else
  void *module = dlopen(path, RTLD_NOW);
  return module ? dlsym(module, name) : nullptr;
#endif
}

}  // namespace bindingtest
