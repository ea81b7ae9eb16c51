// The tool's failures: an operation that failed (exit status 1) or a command line that cannot be
// carried out (exit status 2). Messages name the command or SKF function that failed.
#ifndef SKF_TOOL_TOOL_ERROR_H
#define SKF_TOOL_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace skftool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, int exit_code = kExitFailed)
      : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

class UsageError : public ToolError {
 public:
  explicit UsageError(const std::string& message) : ToolError(message, kExitUsage) {}
};

}  // namespace skftool

#endif  // SKF_TOOL_TOOL_ERROR_H
