// What a command works on: the loaded SKF library and the token, application and container that
// the global options choose, each opened when first asked for and closed at the end of the command.
#ifndef SKF_TOOL_TOKEN_SESSION_H
#define SKF_TOOL_TOKEN_SESSION_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skf_module.h"

namespace skftool {

// The options every command shares.
struct GlobalOptions {
  std::string module = kDefaultModule;
  std::string device;  // empty: the first token listed
  std::string app;     // empty: the first application listed
  bool trace = false;
  bool trace_secrets = false;
};

// Splits a NUL-separated name list ended by an empty name; stops at `size` bytes whatever it holds.
std::vector<std::string> SplitNameList(const char* list, std::size_t size);

// Reads a name list with the SKF size-query convention: `call(buffer, &size)` with a null buffer
// first, then with a buffer, growing it while the library answers SAR_BUFFER_TOO_SMALL.
std::vector<std::string> ReadNameList(const char* function, const std::function<ULONG(char*, ULONG*)>& call);

class Session {
 public:
  explicit Session(const GlobalOptions& options) : options_(options) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SkfModule& Module();
  std::vector<std::string> DeviceNames();
  // The chosen token, connected and locked against other processes' sessions for the rest of the
  // command (a PIN or device login on the token is shared by everyone who uses it, and another
  // program's close of the application would end it half-way); its name.
  DEVHANDLE Device();
  const std::string& DeviceName();
  // The chosen application of the token, opened.
  HAPPLICATION Application();
  const std::string& ApplicationName();
  // A container of the application, opened (one at a time).
  HCONTAINER Container(const std::string& name);
  void CloseContainer();
  const GlobalOptions& options() const { return options_; }

 private:
  GlobalOptions options_;
  std::unique_ptr<SkfModule> module_;
  DEVHANDLE device_ = nullptr;
  bool device_locked_ = false;
  std::string device_name_;
  HAPPLICATION app_ = nullptr;
  std::string app_name_;
  HCONTAINER container_ = nullptr;
};

}  // namespace skftool

#endif  // SKF_TOOL_TOKEN_SESSION_H
