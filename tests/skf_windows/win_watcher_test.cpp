// The device-event watcher: its hidden window, the cancel path from other threads, and the
// broadcasts it turns into events. Broadcasts are delivered the way the system delivers them:
// sent from another thread to the window while its owner waits.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

using namespace vel::platform;
using Clock = std::chrono::steady_clock;

const char kFilter[] = "*,*,ven_xolp";
const char kWindowName[] = "vel_gm_window*";
constexpr int kNoEvent = -7;

struct WindowSearch {
  const char* name;
  HWND found;
};

BOOL CALLBACK MatchWatcher(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char class_name[128] = {};
  char title[128] = {};
  GetClassNameA(window, class_name, sizeof(class_name));
  GetWindowTextA(window, title, sizeof(title));
  if (process != GetCurrentProcessId() || std::strcmp(class_name, search->name) != 0 ||
      std::strcmp(title, search->name) != 0) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

// The watcher window of this process: class and title are both the watcher's class name. Other
// test processes may have watcher windows of the same name at the same time.
HWND FindWatcher(const char* name = kWindowName) {
  WindowSearch search = {name, nullptr};
  EnumWindows(MatchWatcher, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Polls for the watcher window that a waiting thread creates.
HWND AwaitWatcher(const char* name = kWindowName) {
  for (int i = 0; i < 500; ++i) {
    if (HWND window = FindWatcher(name)) return window;
    Sleep(10);
  }
  return nullptr;
}

// A device-interface broadcast whose header declares `declared_size` bytes (0: the real size).
std::vector<char> InterfaceBroadcast(const std::string& name, std::size_t declared_size = 0) {
  constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  std::vector<char> bytes(kNameOffset + name.size() + 1, 0);
  auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
  broadcast->dbcc_size = static_cast<DWORD>(declared_size != 0 ? declared_size : bytes.size());
  broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(bytes.data() + kNameOffset, name.data(), name.size());
  return bytes;
}

std::vector<char> VolumeBroadcast() {
  std::vector<char> bytes(sizeof(DEV_BROADCAST_VOLUME), 0);
  auto* broadcast = reinterpret_cast<DEV_BROADCAST_VOLUME*>(bytes.data());
  broadcast->dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
  broadcast->dbcv_devicetype = DBT_DEVTYP_VOLUME;
  broadcast->dbcv_unitmask = 1u << 7;
  return bytes;
}

void Deliver(HWND window, WPARAM change, std::vector<char>& broadcast) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(window, WM_DEVICECHANGE, change, reinterpret_cast<LPARAM>(broadcast.data()), SMTO_NORMAL,
                      5000, &ignored);
}

struct WaitOutcome {
  int result = -1;
  int event = kNoEvent;
  std::string path;
  double seconds = 0;
};

// True when the wait ends within `ms` milliseconds.
bool EndsWithin(const std::atomic<bool>& ended, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (ended) return true;
    Sleep(10);
  }
  return ended;
}

using Helper = std::function<void(HWND, const std::atomic<bool>& ended)>;

// Waits on this thread while `helper` runs on another one with the watcher window; a wait still
// going 10 s after the helper is cancelled.
WaitOutcome WaitWith(const char* filter, const Helper& helper, const char* window_name = kWindowName) {
  std::atomic<bool> ended{false};
  std::thread other([&] {
    HWND window = AwaitWatcher(window_name);
    if (window != nullptr) helper(window, ended);
    // A wait that the helper failed to end fails the test instead of hanging it.
    if (!EndsWithin(ended, 10000)) CancelDeviceWait();
  });
  WaitOutcome outcome;
  char path[kEventPathSize];
  std::memset(path, 0x41, sizeof(path));
  path[kEventPathSize - 1] = 0;
  const Clock::time_point start = Clock::now();
  outcome.result = WaitForDeviceChange(filter, &outcome.event, path);
  ended = true;
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.path = path;
  other.join();
  return outcome;
}

class WatcherTest : public testing::Test {
 protected:
  void TearDown() override { DestroyWatcher(); }
};

TEST_F(WatcherTest, CancelWithoutAWindowPostsNothing) {
  ASSERT_EQ(FindWatcher(), nullptr);
  EXPECT_EQ(CancelDeviceWait(), 0);

  // Had the cancel been kept anywhere, this wait would end with event 3 instead.
  std::vector<char> arrival = InterfaceBroadcast("\\\\?\\USB#VID_1D99&PID_0001#7&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  const WaitOutcome outcome = WaitWith(kFilter, [&](HWND window, const std::atomic<bool>&) {
    Sleep(100);
    Deliver(window, DBT_DEVICEARRIVAL, arrival);
  });
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.event, kEventArrival);
  EXPECT_EQ(outcome.path, "\\\\?\\usb#vid_1d99&pid_0001#7&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_NE(FindWatcher(), nullptr);  // kept across events
}

TEST_F(WatcherTest, CancelFromAnotherThreadEndsTheWaitAndDropsTheWindow) {
  const WaitOutcome outcome = WaitWith(kFilter, [](HWND, const std::atomic<bool>&) {
    Sleep(50);
    CancelDeviceWait();
  });
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.event, kEventCancel);
  EXPECT_GE(outcome.seconds, 0.19);  // the wait settles for 200 ms after any event
  EXPECT_EQ(FindWatcher(), nullptr);
}

TEST_F(WatcherTest, CancelPostedBetweenWaitsEndsTheNextWait) {
  std::vector<char> volume = VolumeBroadcast();
  const WaitOutcome first = WaitWith(kFilter, [&](HWND window, const std::atomic<bool>&) { Deliver(window, DBT_DEVICEARRIVAL, volume); });
  ASSERT_EQ(first.event, kEventRemoval);
  ASSERT_NE(FindWatcher(), nullptr);

  EXPECT_EQ(CancelDeviceWait(), 0);  // no wait is active now
  const WaitOutcome second = WaitWith(kFilter, [&](HWND window, const std::atomic<bool>& ended) {
    // Only if the queued cancel was lost: end the wait with another event.
    if (!EndsWithin(ended, 3000)) Deliver(window, DBT_DEVICEARRIVAL, volume);
  });
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.event, kEventCancel);  // not the fallback's event 2
}

TEST_F(WatcherTest, NextWaitAfterACancelMakesANewWindow) {
  const WaitOutcome first = WaitWith(kFilter, [](HWND, const std::atomic<bool>&) { CancelDeviceWait(); });
  ASSERT_EQ(first.event, kEventCancel);
  ASSERT_EQ(FindWatcher(), nullptr);

  std::vector<char> removal = InterfaceBroadcast("\\\\?\\USB#VID_1D99&PID_0001#9#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  const WaitOutcome second = WaitWith(kFilter, [&](HWND window, const std::atomic<bool>&) { Deliver(window, DBT_DEVICEREMOVECOMPLETE, removal); });
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.event, kEventRemoval);
  EXPECT_EQ(second.path, "\\\\?\\usb#vid_1d99&pid_0001#9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

// The system destroys a thread's windows when the thread ends: the watcher of a thread that has
// ended is gone, a cancel has nothing to post to, and the next wait (on another thread) makes a
// new watcher instead of failing on the dead one.
TEST_F(WatcherTest, WatcherOfAThreadThatEndedIsReplaced) {
  std::vector<char> arrival = InterfaceBroadcast("\\\\?\\USB#VID_1D99&PID_0001#5#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  WaitOutcome first;
  std::thread waiter([&] {
    first = WaitWith(kFilter, [&](HWND window, const std::atomic<bool>&) { Deliver(window, DBT_DEVICEARRIVAL, arrival); });
  });
  waiter.join();
  ASSERT_EQ(first.event, kEventArrival);
  EXPECT_EQ(FindWatcher(), nullptr) << "the window went with its thread";
  EXPECT_EQ(CancelDeviceWait(), 0);

  std::vector<char> removal = InterfaceBroadcast("\\\\?\\USB#VID_1D99&PID_0001#6#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  const WaitOutcome second = WaitWith(kFilter, [&](HWND window, const std::atomic<bool>&) { Deliver(window, DBT_DEVICEREMOVECOMPLETE, removal); });
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.event, kEventRemoval) << "not ended by the cancel posted while no watcher lived";
}

// Each row: one broadcast; when it posts nothing, a cancel a second later ends the wait with
// event 3.
struct BroadcastCase {
  const char* name;
  const char* filter;
  WPARAM change;
  std::vector<char> broadcast;
  int event;
  std::string path;  // expected copy; "-" when the caller's buffer must stay untouched
};

TEST_F(WatcherTest, BroadcastsBecomeEvents) {
  const std::string untouched(kEventPathSize - 1, 'A');
  const std::string long_name = "\\\\?\\USB#" + std::string(300, 'Q');
  std::vector<BroadcastCase> cases;
  cases.push_back({"interface arrival", kFilter, DBT_DEVICEARRIVAL, InterfaceBroadcast("\\\\?\\USB#Token#1"),
                   kEventArrival, "\\\\?\\usb#token#1"});
  cases.push_back({"interface removal", kFilter, DBT_DEVICEREMOVECOMPLETE, InterfaceBroadcast("\\\\?\\USB#Token#2"),
                   kEventRemoval, "\\\\?\\usb#token#2"});
  cases.push_back({"volume change of any kind is a removal without a path", kFilter, DBT_DEVICEREMOVEPENDING,
                   VolumeBroadcast(), kEventRemoval, untouched});
  cases.push_back({"other change kinds post nothing", kFilter, DBT_DEVICEQUERYREMOVE,
                   InterfaceBroadcast("\\\\?\\USB#Token#3"), kEventCancel, untouched});
  cases.push_back({"a filter of one field posts nothing for interfaces", "solo", DBT_DEVICEARRIVAL,
                   InterfaceBroadcast("\\\\?\\USB#Token#4"), kEventCancel, untouched});
  cases.push_back({"a long name is cut to the path size", kFilter, DBT_DEVICEARRIVAL, InterfaceBroadcast(long_name),
                   kEventArrival, std::string("\\\\?\\usb#" + std::string(300, 'q')).substr(0, kEventPathSize - 1)});
  cases.push_back({"the name is never read past the declared size", kFilter, DBT_DEVICEARRIVAL,
                   InterfaceBroadcast("\\\\?\\USB#ABCDEF", offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + 11),
                   kEventArrival, "\\\\?\\usb#abc"});

  for (BroadcastCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string window_name = std::string("vel_gm_window") + std::string(c.filter).substr(0, std::strcspn(c.filter, ","));
    const WaitOutcome outcome = WaitWith(
        c.filter,
        [&](HWND window, const std::atomic<bool>& ended) {
          Deliver(window, c.change, c.broadcast);
          if (!EndsWithin(ended, 1000)) CancelDeviceWait();
        },
        window_name.c_str());
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.event, c.event);
    EXPECT_EQ(outcome.path, c.path);
    DestroyWatcher();
  }
}

LRESULT CALLBACK RefuseCreation(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) return FALSE;
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(WatcherTest, WindowThatCannotBeCreatedFailsTheWait) {
  // The watcher's class name is already taken by a class whose windows refuse to be created.
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = RefuseCreation;
  window_class.lpszClassName = "vel_gm_windowbroken";
  ASSERT_NE(RegisterClassA(&window_class), 0);

  int event = kNoEvent;
  char path[kEventPathSize] = "unchanged";
  EXPECT_EQ(WaitForDeviceChange("broken,*,ven_xolp", &event, path), 1);
  EXPECT_EQ(event, kNoEvent);
  EXPECT_STREQ(path, "unchanged");
  EXPECT_EQ(CancelDeviceWait(), 0);  // still no window
}

}  // namespace
