// Device-event watcher on Windows: a hidden top-level window, registered for USB device-interface
// broadcasts, turns WM_DEVICECHANGE into three private messages that the waiting thread picks up;
// a cancel is one more private message, posted from any thread.
#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform.h"
#include "text_copy.h"

namespace vel {
namespace platform {

namespace {

constexpr UINT kTokenArrival = 0x464;
constexpr UINT kTokenRemoval = 0x465;
constexpr UINT kTokenCancel = 0x466;
constexpr DWORD kSettleMs = 200;
constexpr std::size_t kFilterSize = 64;
constexpr const char kClassPrefix[] = "vel_gm_window";

const GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

struct Watcher {
  // Written by the waiting thread, read by a cancelling one.
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> owner{0};  // the thread that created the window (and receives its messages)
  HDEVNOTIFY notification = nullptr;
  char filter[kFilterSize] = {};
  char lastPath[kEventPathSize] = {};
};

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

// True while `window` is still the watcher that `owner` created: the system destroys a thread's
// windows when the thread ends, and may give the handle to another window later.
bool StillTheWatcher(HWND window, DWORD owner) {
  return window != nullptr && IsWindow(window) && GetWindowThreadProcessId(window, nullptr) == owner;
}

int FilterFields(const char* filter) {
  int fields = 1;
  for (const char* p = filter; *p != 0; ++p) fields += *p == ',';
  return fields;
}

// The filter's first field, as far as a field of the filter can hold.
std::string FirstField(const char* filter) {
  const std::size_t length = std::strcspn(filter, ",");
  return std::string(filter, length < kFilterSize - 1 ? length : kFilterSize - 1);
}

void OnDeviceChange(HWND window, WPARAM change, const DEV_BROADCAST_HDR* header) {
  Watcher& w = TheWatcher();
  if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
    // A drive letter came or went: have the waiter look for removed tokens.
    PostMessageA(window, kTokenRemoval, 0, 0);
    return;
  }
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;

  // The name ends inside the broadcast; never read past the size it declares.
  constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  const std::size_t size = header->dbch_size;
  const std::size_t available = size > kNameOffset ? size - kNameOffset : 0;
  const char* name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header)->dbcc_name;
  std::memset(w.lastPath, 0, sizeof(w.lastPath));
  for (std::size_t i = 0; i < available && i < sizeof(w.lastPath) - 1 && name[i] != 0; ++i) {
    w.lastPath[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  if (FilterFields(w.filter) < 2) return;

  const WPARAM path = reinterpret_cast<WPARAM>(w.lastPath);
  if (change == DBT_DEVICEARRIVAL) {
    PostMessageA(window, kTokenArrival, path, 0);
  } else if (change == DBT_DEVICEREMOVECOMPLETE) {
    PostMessageA(window, kTokenRemoval, path, 0);
  }
}

// Runs in the waiting thread: the system sends WM_DEVICECHANGE, and sent messages are dispatched
// while that thread waits for its posted ones.
LRESULT CALLBACK WatcherProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DEVICECHANGE && lparam != 0) {
    OnDeviceChange(window, wparam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam));
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

bool CreateWatcherWindow(Watcher& w) {
  const std::string class_name = kClassPrefix + FirstField(w.filter);
  DestroyWatcher();

  WNDCLASSA window_class;
  std::memset(&window_class, 0, sizeof(window_class));
  window_class.lpfnWndProc = WatcherProcedure;
  window_class.lpszClassName = class_name.c_str();
  RegisterClassA(&window_class);  // fails harmlessly when the class exists already

  HWND window = CreateWindowExA(0, class_name.c_str(), class_name.c_str(), 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return false;
  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);

  DEV_BROADCAST_DEVICEINTERFACE_A notification_filter;
  std::memset(&notification_filter, 0, sizeof(notification_filter));
  notification_filter.dbcc_size = sizeof(notification_filter);
  notification_filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  notification_filter.dbcc_classguid = kUsbDeviceInterface;
  // Without the registration only volume broadcasts arrive; the watcher still works.
  w.notification = RegisterDeviceNotificationA(window, &notification_filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  w.owner = GetCurrentThreadId();
  w.window = window;
  return true;
}

}  // namespace

int WaitForDeviceChange(const char* filter, int* event, char* path) {
  Watcher& w = TheWatcher();
  CopyText(w.filter, sizeof(w.filter), filter);
  // A window made by a thread that has ended is gone (its handle may even name another window
  // now); one made by another thread cannot be waited on from this one. Either way this thread
  // gets a watcher of its own.
  // (DestroyWatcher leaves another thread's window to that thread: the system refuses it.)
  if (w.window != nullptr && (w.owner != GetCurrentThreadId() || !StillTheWatcher(w.window, w.owner))) {
    DestroyWatcher();
  }
  if (w.window == nullptr && !CreateWatcherWindow(w)) return 1;

  HWND window = w.window;
  MSG message;
  for (;;) {
    const BOOL got = GetMessageA(&message, window, kTokenArrival, kTokenCancel);
    if (got == 0) {
      // A quit request for this thread: leave it for the thread's own loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      return 1;
    }
    if (got < 0) return 1;  // the window is not this thread's
    if (message.message >= kTokenArrival && message.message <= kTokenCancel) break;
  }

  const int received = static_cast<int>(message.message - kTokenArrival) + kEventArrival;
  if (event != nullptr) *event = received;
  if (received != kEventCancel && path != nullptr && message.wParam != 0) {
    CopyText(path, kEventPathSize, w.lastPath);
  }
  Sleep(kSettleMs);
  if (received == kEventCancel) DestroyWatcher();
  return 0;
}

int CancelDeviceWait() {
  Watcher& w = TheWatcher();
  HWND window = w.window;
  // Never to a window that went with its thread, nor to whatever window has its handle now.
  if (StillTheWatcher(window, w.owner)) PostMessageA(window, kTokenCancel, 0, 0);
  return 0;
}

void DestroyWatcher() {
  Watcher& w = TheWatcher();
  HWND window = w.window;
  if (window == nullptr) return;
  if (w.notification != nullptr) UnregisterDeviceNotification(w.notification);
  w.notification = nullptr;
  if (StillTheWatcher(window, w.owner)) DestroyWindow(window);
  w.window = nullptr;
  w.owner = 0;
}

}  // namespace platform
}  // namespace vel
