// An SKF library loaded at run time by file name. Functions are looked up by name when a command
// first needs them, so a library that lacks one fails only the commands that use it, with a message
// that names the function.
#ifndef SKF_TOOL_SKF_MODULE_H
#define SKF_TOOL_SKF_MODULE_H

#include <string>

#include "skf.h"

namespace skftool {

// The library this tool drives when --module is not given.
extern const char* const kDefaultModule;

class SkfModule {
 public:
  explicit SkfModule(std::string path);
  ~SkfModule();
  SkfModule(const SkfModule&) = delete;
  SkfModule& operator=(const SkfModule&) = delete;

  // The named function; throws ToolError when the library has none.
  void* Symbol(const char* name);
  template <typename Function>
  Function* Get(const char* name) {
    return reinterpret_cast<Function*>(Symbol(name));
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
};

// Throws ToolError naming the function and its result when `result` is not SAR_OK.
void CheckResult(const char* function, ULONG result);

}  // namespace skftool

// Calls an SKF function of `module` by name with the declared signature of skf.h.
#define SKF_CALL(module, function, ...) ((module).Get<decltype(function)>(#function))(__VA_ARGS__)
// The same, and any result but SAR_OK is an error naming the function.
#define SKF_CHECK(module, function, ...) ::skftool::CheckResult(#function, SKF_CALL(module, function, __VA_ARGS__))

#endif  // SKF_TOOL_SKF_MODULE_H
