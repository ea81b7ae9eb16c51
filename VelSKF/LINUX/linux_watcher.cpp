// Device-event watcher on Linux: a udev monitor for USB devices (arrival and removal) and block
// devices (any change, the counterpart of a volume broadcast), and an eventfd that another thread
// writes to cancel the wait.
#include <errno.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "platform.h"

namespace vel {
namespace platform {

namespace {

// Every returned event, including a cancel, is followed by this pause before WaitForDeviceChange
// returns.
constexpr std::uint32_t kSettleMs = 200;
constexpr int kFilterSize = 64;

// One process-wide watcher, created on the first wait and torn down after a cancel; the udev
// objects and eventfd live only between those points.
struct Watcher {
  std::mutex lock;  // guards the fields against a cancelling thread
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  int cancelFd = -1;
  char filter[kFilterSize] = {};
  // Lower-cased system path of the latest USB event seen with a filter of two or more fields,
  // always NUL-terminated.
  char lastPath[kEventPathSize] = {};
};

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

void DestroyLocked(Watcher& w) {
  if (w.monitor != nullptr) udev_monitor_unref(w.monitor);
  if (w.context != nullptr) udev_unref(w.context);
  if (w.cancelFd >= 0) close(w.cancelFd);
  w.monitor = nullptr;
  w.context = nullptr;
  w.cancelFd = -1;
}

// Success needs every step: if any fails, cancelFd stays -1 and DestroyLocked releases whatever
// was made, leaving the monitor null so the next wait tries again.
bool CreateLocked(Watcher& w) {
  w.context = udev_new();
  if (w.context != nullptr) w.monitor = udev_monitor_new_from_netlink(w.context, "udev");
  if (w.monitor != nullptr && udev_monitor_filter_add_match_subsystem_devtype(w.monitor, "usb", nullptr) == 0 &&
      udev_monitor_filter_add_match_subsystem_devtype(w.monitor, "block", nullptr) == 0 &&
      udev_monitor_enable_receiving(w.monitor) == 0) {
    w.cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  if (w.cancelFd < 0) {
    DestroyLocked(w);
    return false;
  }
  return true;
}

// Counts comma-separated fields: "a,b" gives 2 and an empty filter 1.
int FilterFields(const char* filter) {
  int fields = 1;
  for (const char* p = filter; *p != 0; ++p) fields += *p == ',';
  return fields;
}

// Turns one uevent into an event number, or 0 when it does not concern the waiter.
int Classify(Watcher& w, udev_device* device) {
  const char* subsystem = udev_device_get_subsystem(device);
  const char* action = udev_device_get_action(device);
  if (subsystem == nullptr || action == nullptr) return 0;
  if (std::strcmp(subsystem, "block") == 0) return kEventRemoval;  // any volume change: look for removals
  // USB events only matter with a filter of at least two fields; with "x" they are skipped, and
  // the loop keeps waiting.
  if (std::strcmp(subsystem, "usb") != 0 || FilterFields(w.filter) < 2) return 0;
  const char* syspath = udev_device_get_syspath(device);
  std::memset(w.lastPath, 0, sizeof(w.lastPath));
  if (syspath != nullptr) {
    for (int i = 0; i < kEventPathSize - 1 && syspath[i] != 0; ++i) {
      w.lastPath[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(syspath[i])));
    }
  }
  if (std::strcmp(action, "add") == 0) return kEventArrival;
  if (std::strcmp(action, "remove") == 0) return kEventRemoval;
  return 0;
}

}  // namespace

int WaitForDeviceChange(const char* filter, int* event, char* path) {
  Watcher& w = TheWatcher();
  int monitor_fd;
  int cancel_fd;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    std::memset(w.filter, 0, sizeof(w.filter));
    if (filter != nullptr) std::memcpy(w.filter, filter, strnlen(filter, sizeof(w.filter) - 1));
    if (w.monitor == nullptr && !CreateLocked(w)) return 1;
    // The descriptors are copied out so poll runs without the lock, leaving it free for
    // CancelDeviceWait.
    monitor_fd = udev_monitor_get_fd(w.monitor);
    cancel_fd = w.cancelFd;
  }

  int result = 0;
  bool with_path = false;
  while (result == 0) {
    struct pollfd fds[2] = {{cancel_fd, POLLIN, 0}, {monitor_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // The cancel is checked first, so it wins when both descriptors are ready; reading the eventfd
    // resets its counter.
    if (fds[0].revents & POLLIN) {
      eventfd_t value;
      eventfd_read(cancel_fd, &value);
      result = kEventCancel;
      break;
    }
    if (fds[1].revents & POLLIN) {
      std::lock_guard<std::mutex> guard(w.lock);
      udev_device* device = udev_monitor_receive_device(w.monitor);
      if (device == nullptr) continue;
      result = Classify(w, device);
      // Only USB events report a path; a block event leaves the caller's buffer untouched.
      with_path = result != 0 && std::strcmp(udev_device_get_subsystem(device), "usb") == 0;
      udev_device_unref(device);
    }
  }

  *event = result;
  if (with_path && path != nullptr) {
    std::lock_guard<std::mutex> guard(w.lock);
    std::memcpy(path, w.lastPath, kEventPathSize);
  }
  SleepMs(kSettleMs);
  // After a cancel the watcher is destroyed, so the next call builds a new monitor and eventfd.
  if (result == kEventCancel) DestroyWatcher();
  return 0;
}

// When no watcher exists this does nothing; otherwise the write makes the eventfd readable, and a
// wait that is not yet polling returns kEventCancel as soon as it polls.
int CancelDeviceWait() {
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> guard(w.lock);
  if (w.cancelFd >= 0) eventfd_write(w.cancelFd, 1);
  return 0;
}

void DestroyWatcher() {
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> guard(w.lock);
  DestroyLocked(w);
}

}  // namespace platform
}  // namespace vel
