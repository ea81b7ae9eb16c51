// Hostile runs of the exported functions against the software token: threads that race on one
// handle, a lock held or waited on while its session is disconnected, first calls from several
// threads at once, and a token pulled and another plugged under an old session. Scenarios that
// could crash or wedge a lock run in a child process (this program again, with --scenario), and
// the suites that run them are started with a private /dev/shm, so that a wedged token lock stays
// theirs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "skf.h"
#include "token_env.h"

namespace {

std::string g_self;

char kApp[] = "VelApp";

std::string Token(std::size_t i) {
  const std::vector<std::string> serials = token_env::Serials();
  return i < serials.size() ? serials[i] : std::string();
}

DEVHANDLE Connect(const std::string& serial) {
  DEVHANDLE device = nullptr;
  if (SKF_ConnectDev(const_cast<char*>(serial.c_str()), &device) != SAR_OK) return nullptr;
  return device;
}

// Runs this program with --scenario NAME in a child process; gives its wait status, or -1 when it
// did not end within `seconds` (it is then killed).
int RunScenario(const char* name, int seconds) {
  const pid_t child = fork();
  if (child == 0) {
    execl(g_self.c_str(), g_self.c_str(), "--scenario", name, static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

std::string Describe(int status) {
  if (status == -1) return "hung (killed)";
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

bool EndedCleanly(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// After a scenario: a fresh process still gets the token lock (its SKF_EnumDev ends).
void ExpectTokenLockFree() {
  const int status = RunScenario("probe", 20);
  EXPECT_TRUE(EndedCleanly(status)) << "a later process's SKF_EnumDev: " << Describe(status);
}

// A one-shot signal between threads.
class Flag {
 public:
  void Set() {
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool WaitFor(int milliseconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// --- Scenarios (child processes). Exit 0 when every call gave a defined result. ---

int ProbeTokenLock() {
  alarm(15);  // a wedged token lock ends the probe instead of hanging it
  ULONG size = 0;
  return SKF_EnumDev(TRUE, nullptr, &size) == SAR_OK ? 0 : 1;
}

// Further work of a thread whose session was disconnected under it: new sessions, commands, and
// the release of a lock whose session is gone.
int KeepWorking(DEVHANDLE old_session) {
  int failures = 0;
  ULONG size = 0;
  failures += SKF_EnumDev(TRUE, nullptr, &size) != SAR_OK;
  DEVHANDLE device = Connect(Token(0));
  failures += device == nullptr;
  BYTE random[16];
  failures += SKF_GenRandom(device, random, sizeof(random)) != SAR_OK;
  failures += SKF_LockDev(device, 0) != SAR_OK;
  failures += SKF_UnlockDev(device) != SAR_OK;
  failures += SKF_UnlockDev(old_session) != SAR_OK;  // a gone session: nothing to release
  failures += SKF_DisConnectDev(device) != SAR_OK;
  return failures;
}

// Thread A holds the device lock; another thread disconnects the session; A goes on working.
int HeldLockDisconnectedByAnotherThread() {
  DEVHANDLE device = Connect(Token(0));
  if (device == nullptr) return 10;
  Flag locked, disconnected;
  std::atomic<int> failures{0};
  std::thread holder([&] {
    failures += SKF_LockDev(device, 0xFFFFFFFF) != SAR_OK;
    locked.Set();
    disconnected.WaitFor(10000);
    failures += KeepWorking(device);
  });
  locked.WaitFor(10000);
  failures += SKF_DisConnectDev(device) != SAR_OK;
  disconnected.Set();
  holder.join();
  // The holder thread ended while holding the device lock: it is abandoned, not lost.
  return failures.load();
}

// Three nested device locks on one thread, then a disconnect of the same session.
int NestedLocksThenDisconnect() {
  DEVHANDLE device = Connect(Token(0));
  if (device == nullptr) return 10;
  int failures = 0;
  for (int i = 0; i < 3; ++i) failures += SKF_LockDev(device, 0xFFFFFFFF) != SAR_OK;
  failures += SKF_DisConnectDev(device) != SAR_OK;
  failures += KeepWorking(device);
  return failures;
}

// Thread A waits for the device lock that a second session holds; meanwhile A's session is
// disconnected; the holder lets go and A must get the lock.
int WaitWhileDisconnected() {
  DEVHANDLE waiter_session = Connect(Token(0));
  DEVHANDLE holder_session = Connect(Token(0));
  if (waiter_session == nullptr || holder_session == nullptr) return 10;
  Flag held, release, acquired;
  std::atomic<int> failures{0};
  std::thread holder([&] {
    failures += SKF_LockDev(holder_session, 0xFFFFFFFF) != SAR_OK;
    held.Set();
    release.WaitFor(10000);
    failures += SKF_UnlockDev(holder_session) != SAR_OK;
  });
  held.WaitFor(10000);
  std::thread waiter([&] {
    failures += SKF_LockDev(waiter_session, 0xFFFFFFFF) != SAR_OK;
    acquired.Set();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the waiter is in its wait
  failures += SKF_DisConnectDev(waiter_session) != SAR_OK;
  release.Set();
  if (!acquired.WaitFor(10000)) return 20;  // the waiter never got the lock
  waiter.join();
  holder.join();
  failures += SKF_DisConnectDev(holder_session) != SAR_OK;
  return failures.load();
}

// The very first SKF calls of a process, from eight threads released together.
int FirstCallsTogether() {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      ULONG size = 0;
      failures += SKF_EnumDev(TRUE, nullptr, &size) != SAR_OK;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failures.load();
}

int RunNamedScenario(const std::string& name) {
  if (name == "probe") return ProbeTokenLock();
  if (name == "held-lock-disconnected") return HeldLockDisconnectedByAnotherThread();
  if (name == "nested-locks-disconnected") return NestedLocksThenDisconnect();
  if (name == "wait-while-disconnected") return WaitWhileDisconnected();
  if (name == "first-calls-together") return FirstCallsTogether();
  return 99;
}

// LockLifetime: one token "SKFLLT000000001", private /dev/shm.
TEST(LockLifetime, HeldDeviceLockSurvivesADisconnectFromAnotherThread) {
  const int status = RunScenario("held-lock-disconnected", 60);
  EXPECT_TRUE(EndedCleanly(status)) << Describe(status);
  ExpectTokenLockFree();
}

TEST(LockLifetime, NestedDeviceLocksThenDisconnect) {
  const int status = RunScenario("nested-locks-disconnected", 60);
  EXPECT_TRUE(EndedCleanly(status)) << Describe(status);
  ExpectTokenLockFree();
}

TEST(LockLifetime, WaiterKeepsItsLockWhenItsSessionIsDisconnected) {
  const int status = RunScenario("wait-while-disconnected", 60);
  EXPECT_TRUE(EndedCleanly(status)) << Describe(status);
  ExpectTokenLockFree();
}

TEST(LockLifetime, FirstCallsFromEightThreadsAtOnce) {
  for (int run = 0; run < 12; ++run) {
    const int status = RunScenario("first-calls-together", 60);
    ASSERT_TRUE(EndedCleanly(status)) << "run " << run << ": " << Describe(status);
  }
}

// PurgedChannel, EventNames: tokens "SKFPRGA00000001 SKFPRGB00000001", only the first plugged at
// the start.
TEST(PurgedChannel, OldSessionNeverReachesTheNextToken) {
  const std::string first = Token(0);
  const std::string second = Token(1);
  DEVHANDLE old_session = Connect(first);
  ASSERT_NE(old_session, nullptr);
  HAPPLICATION old_app = nullptr;
  ASSERT_EQ(SKF_OpenApplication(old_session, kApp, &old_app), SAR_OK);

  ASSERT_EQ(token_env::SoftToken("ctl pull " + first), 0);
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);  // rescan: the channel is purged
  ASSERT_EQ(token_env::SoftToken("ctl plug " + second), 0);
  char names[256];
  size = sizeof(names);
  ASSERT_EQ(SKF_EnumDev(TRUE, names, &size), SAR_OK);
  ASSERT_EQ(std::string(names), second) << "the second token has a channel of its own now";

  // The old session's commands, PIN commands included, end as for a removed device.
  BYTE random[8];
  DEVINFO info;
  ULONG retries = 99;
  char label[] = "taken-over";
  const ULONG removed = 0x00008002u;  // the device is not in the list
  EXPECT_EQ(SKF_GenRandom(old_session, random, sizeof(random)), removed);
  EXPECT_EQ(SKF_GetDevInfo(old_session, &info), removed);
  EXPECT_EQ(SKF_SetLabel(old_session, label), removed);
  EXPECT_EQ(SKF_VerifyPIN(old_app, USER_TYPE, const_cast<char*>("00000000"), &retries), removed);
  EXPECT_EQ(retries, 99u);

  // Nothing of it reached the second token: its label and PIN tries are as shipped.
  DEVHANDLE fresh = Connect(second);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(SKF_GetDevInfo(fresh, &info), SAR_OK);
  EXPECT_STRNE(info.Label, label);
  HAPPLICATION app = nullptr;
  ASSERT_EQ(SKF_OpenApplication(fresh, kApp, &app), SAR_OK);
  ULONG max_tries = 0, left = 0;
  ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max_tries, &left, nullptr), SAR_OK);
  EXPECT_EQ(left, max_tries);

  // The first token back: the old session stays detached; a new one works.
  ASSERT_EQ(token_env::SoftToken("ctl plug " + first), 0);
  size = 0;
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(SKF_GenRandom(old_session, random, sizeof(random)), removed);
  DEVHANDLE again = Connect(first);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(SKF_GenRandom(again, random, sizeof(random)), SAR_OK);
  EXPECT_EQ(SKF_DisConnectDev(old_session), SAR_OK);
  SKF_DisConnectDev(again);
  SKF_DisConnectDev(fresh);
}

// A wait whose name buffer is too small still tells which event it consumed.
TEST(EventNames, ShortBufferStillGivesTheEvent) {
  const std::string serial = Token(1);
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  std::thread pull([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    token_env::SoftToken("ctl pull " + serial);
  });
  char name[1] = {'\x55'};
  size = sizeof(name);
  ULONG event = 77;
  EXPECT_EQ(SKF_WaitForDevEvent(name, &size, &event), SAR_BUFFER_TOO_SMALL);
  pull.join();
  EXPECT_EQ(event, 2u) << "the removal was consumed: the caller must learn of it";
  EXPECT_EQ(size, serial.size() + 2) << "the names, each ended, and the list's end";
  EXPECT_EQ(name[0], '\x55');
}

}  // namespace

int main(int argc, char** argv) {
  char resolved[4096];
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
  g_self = n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
  if (argc == 3 && std::strcmp(argv[1], "--scenario") == 0) return RunNamedScenario(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
