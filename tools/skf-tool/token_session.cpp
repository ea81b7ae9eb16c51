/*
 * Opens the SKF library, the token, its application and a container lazily, each on first request,
 * then reuses the handle and closes them in reverse order in the destructor. Device picks the
 * named or first listed token, connects it and tries to lock it. Application builds on Device, and
 * Container builds on Application. Name lists are sized by a query call, retried while the library
 * reports a too-small buffer, then cut at NULs.
 */
#include "token_session.h"

#include <cstdlib>

#include "tool_error.h"

namespace skftool {

namespace {
// How long a command waits for another process's command on the same token to end.
constexpr ULONG kDeviceLockWaitMs = 120000;
}  // namespace

std::vector<std::string> SplitNameList(const char* list, std::size_t size) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  // Example: "A\0BC\0\0" with size 6 gives "A" and "BC", and the loop stops at the empty name at
  // index 5.
  while (pos < size && list[pos] != '\0') {
    std::size_t end = pos;
    while (end < size && list[end] != '\0') ++end;
    names.emplace_back(list + pos, end - pos);
    pos = end + 1;
  }
  return names;
}

std::vector<std::string> ReadNameList(const char* function, const std::function<ULONG(char*, ULONG*)>& call) {
  ULONG size = 0;
  CheckResult(function, call(nullptr, &size));
  // The buffer is at least 256 bytes, so a query that answers 0 still leaves room for a first try.
  std::vector<char> buffer(size < 256 ? 256 : size, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    size = static_cast<ULONG>(buffer.size());
    const ULONG result = call(buffer.data(), &size);
    // The buffer is regrown only when the reported size exceeds it; a too-small answer without a
    // larger size reaches CheckResult and throws. The four attempts bound the loop.
    if (result == SAR_BUFFER_TOO_SMALL && size > buffer.size()) {
      buffer.assign(size, '\0');
      continue;
    }
    CheckResult(function, result);
    // Clamping keeps the split inside the buffer when the library reports more than it wrote.
    if (size > buffer.size()) size = static_cast<ULONG>(buffer.size());
    return SplitNameList(buffer.data(), size);
  }
  throw ToolError(std::string(function) + " kept asking for a larger buffer");
}

Session::~Session() {
  if (module_ == nullptr) return;
  // Best effort: the command's outcome is already decided, and a library without a close function
  // only leaves handles that the process end drops.
  try {
    // Each handle is closed before the one it was opened from, and the token is unlocked before it
    // is disconnected.
    CloseContainer();
    if (app_ != nullptr) SKF_CALL(*module_, SKF_CloseApplication, app_);
    if (device_locked_) SKF_CALL(*module_, SKF_UnlockDev, device_);
    if (device_ != nullptr) SKF_CALL(*module_, SKF_DisConnectDev, device_);
  } catch (const ToolError&) {
  }
}

SkfModule& Session::Module() {
  if (module_ == nullptr) {
    // The library reads its trace settings at its first exchange.
    if (options_.trace) ::setenv("VELSKF_TRACE", "1", 1);
    if (options_.trace_secrets) ::setenv("VELSKF_TRACE_SECRETS", "1", 1);
    module_ = std::make_unique<SkfModule>(options_.module);
  }
  return *module_;
}

std::vector<std::string> Session::DeviceNames() {
  SkfModule& module = Module();
  return ReadNameList("SKF_EnumDev", [&module](char* list, ULONG* size) {
    return SKF_CALL(module, SKF_EnumDev, TRUE, list, size);
  });
}

DEVHANDLE Session::Device() {
  if (device_ != nullptr) return device_;
  std::string name = options_.device;
  if (name.empty()) {
    const std::vector<std::string> names = DeviceNames();
    if (names.empty()) throw ToolError("no token found");
    name = names.front();
  }
  // A local copy is passed because the call takes a non-const char pointer.
  SKF_CHECK(Module(), SKF_ConnectDev, &name[0], &device_);
  device_name_ = name;
  // A library without the device lock still serves single users.
  try {
    // If the lock fails, device_locked_ stays false, so the destructor never unlocks a token it
    // did not lock.
    device_locked_ = SKF_CALL(Module(), SKF_LockDev, device_, kDeviceLockWaitMs) == SAR_OK;
  } catch (const ToolError&) {
  }
  return device_;
}

const std::string& Session::DeviceName() {
  Device();
  return device_name_;
}

HAPPLICATION Session::Application() {
  if (app_ != nullptr) return app_;
  DEVHANDLE device = Device();
  SkfModule& module = Module();
  std::string name = options_.app;
  if (name.empty()) {
    const std::vector<std::string> names = ReadNameList("SKF_EnumApplication", [&](char* list, ULONG* size) {
      return SKF_CALL(module, SKF_EnumApplication, device, list, size);
    });
    if (names.empty()) throw ToolError("the token " + device_name_ + " holds no application");
    name = names.front();
  }
  SKF_CHECK(module, SKF_OpenApplication, device, &name[0], &app_);
  app_name_ = name;
  return app_;
}

const std::string& Session::ApplicationName() {
  Application();
  return app_name_;
}

HCONTAINER Session::Container(const std::string& name) {
  HAPPLICATION app = Application();
  // Only one container handle is kept, so any open container is closed first.
  CloseContainer();
  std::string copy = name;
  SKF_CHECK(Module(), SKF_OpenContainer, app, &copy[0], &container_);
  return container_;
}

void Session::CloseContainer() {
  if (container_ != nullptr) {
    // A non-null container_ means Module() already ran, so module_ is set.
    SKF_CALL(*module_, SKF_CloseContainer, container_);
    container_ = nullptr;
  }
}

}  // namespace skftool
