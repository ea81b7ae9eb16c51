// Opening and releasing a token through an SKF library loaded by file name: VEL_SKF_EnumDev,
// VEL_SKF_GetHandle (first device, first application, first container) and VEL_SKF_FreeHandle.
#include <cstring>
#include <new>

#include "skf_module.h"
#include "skf_table.h"
#include "velsdk_token.h"

namespace {

using velsdk::load_module;
using velsdk::module_function;

// A NUL-separated name list as the SKF enumeration functions write it, of which only the first
// name is used. The list is read into 512 bytes; a terminating NUL always follows them.
class FirstName {
 public:
  template <class Enumerate>
  ULONG read(Enumerate enumerate) {
    ULONG size = kListSize;
    return enumerate(list_, &size);
  }
  // The first name, or null when it is longer than a name may be (or runs off the list).
  char *get() { return std::strlen(list_) <= kMaxName ? list_ : nullptr; }

 private:
  static constexpr ULONG kListSize = 512;
  static constexpr std::size_t kMaxName = 31;
  char list_[kListSize + 1] = {};
};

// The steps after loading: enumerate, connect, open the first application and container. On a
// failure everything opened so far is closed again and the handle keeps zero fields.
ULONG open_first_container(TokenHandle &handle, const char *file_name) {
  // The enumeration takes a reference of its own, never released: once a process has used the
  // SKF library it stays loaded, with its process-wide state, until the process ends.
  const auto enum_dev = module_function<decltype(&::SKF_EnumDev)>(load_module(file_name), "SKF_EnumDev");
  const SkfTable &t = *handle.table;
  if (!enum_dev || !t.SKF_ConnectDev || !t.SKF_DisConnectDev || !t.SKF_EnumApplication ||
      !t.SKF_OpenApplication || !t.SKF_CloseApplication || !t.SKF_EnumContainer || !t.SKF_OpenContainer)
    return VEL_SKF_ERR_ENTRY_POINT;

  FirstName device;
  ULONG rc = device.read([&](char *list, ULONG *size) { return enum_dev(TRUE, list, size); });
  if (rc != SAR_OK) return rc;
  if (!device.get()) return VEL_SKF_ERR_NAME_LENGTH;
  DEVHANDLE dev = nullptr;
  rc = t.SKF_ConnectDev(device.get(), &dev);
  if (rc != SAR_OK) return rc;

  FirstName application;
  HAPPLICATION app = nullptr;
  rc = application.read([&](char *list, ULONG *size) { return t.SKF_EnumApplication(dev, list, size); });
  if (rc == SAR_OK && !application.get()) rc = VEL_SKF_ERR_NAME_LENGTH;
  if (rc == SAR_OK) rc = t.SKF_OpenApplication(dev, application.get(), &app);
  if (rc != SAR_OK) {
    t.SKF_DisConnectDev(dev);
    return rc;
  }

  FirstName container;
  HCONTAINER con = nullptr;
  rc = container.read([&](char *list, ULONG *size) { return t.SKF_EnumContainer(app, list, size); });
  if (rc == SAR_OK && !container.get()) rc = VEL_SKF_ERR_NAME_LENGTH;
  if (rc == SAR_OK) rc = t.SKF_OpenContainer(app, container.get(), &con);
  if (rc != SAR_OK) {
    t.SKF_CloseApplication(app);
    t.SKF_DisConnectDev(dev);
    return rc;
  }

  handle.hDev = dev;
  handle.hApplication = app;
  handle.hContainer = con;
  return SAR_OK;
}

}  // namespace

extern "C" VEL_EXPORT ULONG VEL_SKF_EnumDev(const char *skfLibrary, char *szNameList, ULONG *pulSize) {
  // Like the open sequence, the listing keeps its reference to the library.
  void *module = load_module(skfLibrary);
  if (!module) return VEL_SKF_ERR_LIBRARY;
  const auto enum_dev = module_function<decltype(&::SKF_EnumDev)>(module, "SKF_EnumDev");
  if (!enum_dev) return VEL_SKF_ERR_ENTRY_POINT;
  // An unchanged buffer reads as an empty list (never more than the caller says it holds).
  if (szNameList && pulSize) std::memset(szNameList, 0, *pulSize < 4 ? *pulSize : 4);
  return enum_dev(TRUE, szNameList, pulSize);
}

extern "C" VEL_EXPORT ULONG VEL_SKF_GetHandle(const char *skfLibrary, TokenHandle **phToken) {
  if (!phToken) return VEL_SKF_ERR_ARGUMENT;
  *phToken = nullptr;
  void *module = load_module(skfLibrary);
  if (!module) return VEL_SKF_ERR_LIBRARY;
  TokenHandle *handle = new (std::nothrow) TokenHandle();
  SkfTable *table = new (std::nothrow) SkfTable();
  if (!handle || !table) {
    delete handle;
    delete table;
    velsdk::release_module(module);
    return VEL_SKF_ERR_MEMORY;
  }
  velsdk::fill_skf_table(*table, module);
  handle->module = module;
  handle->table = table;
  // From here on the caller owns the handle, whatever the open sequence gives.
  *phToken = handle;
  return open_first_container(*handle, skfLibrary);
}

extern "C" VEL_EXPORT ULONG VEL_SKF_FreeHandle(TokenHandle **phToken) {
  if (!phToken || !*phToken) return SAR_OK;
  TokenHandle *handle = *phToken;
  if (const SkfTable *t = handle->table) {
    if (handle->hContainer && t->SKF_CloseContainer) t->SKF_CloseContainer(handle->hContainer);
    handle->hContainer = nullptr;
    if (handle->hApplication && t->SKF_CloseApplication) t->SKF_CloseApplication(handle->hApplication);
    handle->hApplication = nullptr;
    if (handle->hDev && t->SKF_DisConnectDev) t->SKF_DisConnectDev(handle->hDev);
    handle->hDev = nullptr;
  }
  delete handle->table;
  velsdk::release_module(handle->module);
  delete handle;
  *phToken = nullptr;
  return SAR_OK;
}
