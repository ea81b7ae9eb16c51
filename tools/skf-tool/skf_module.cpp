#include "skf_module.h"

#include <dlfcn.h>

#include <utility>

#include "result_names.h"
#include "tool_error.h"

namespace skftool {

const char* const kDefaultModule = "libVelSKF.so";

SkfModule::SkfModule(std::string path) : path_(std::move(path)) {
  handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    throw ToolError("cannot load the SKF library " + path_ + ": " + (reason != nullptr ? reason : "unknown error"));
  }
}

SkfModule::~SkfModule() {
  // The library keeps process-wide objects (the device manager, the lock) until the process ends;
  // it stays loaded like any SKF library does once a program has used it.
}

void* SkfModule::Symbol(const char* name) {
  ::dlerror();
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr) throw ToolError("the SKF library " + path_ + " has no function " + name);
  return symbol;
}

void CheckResult(const char* function, ULONG result) {
  if (result != SAR_OK) throw ToolError(std::string(function) + " failed: " + DescribeResult(result));
}

}  // namespace skftool
