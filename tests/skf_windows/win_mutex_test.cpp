// The system-wide named mutex across two processes: exclusion, re-entrancy for the owning thread,
// abandonment by a holder that exits or is killed, and the open access list.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "mutex_child.h"
#include "platform.h"

namespace {

using namespace vel::platform;

// Bound on every wait for a child's taken event or exit; ExitCode returns -1 once it passes.
constexpr DWORD kChildTimeoutMs = 20000;

// Joins scope prefix, role, test name and process id, so that neither successive tests nor
// parallel test processes share an object.
std::string UniqueName(const char* scope, const char* what) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(scope) + "vel_test_" + what + "_" + test->name() + "_" + std::to_string(GetCurrentProcessId());
}

// A second process of this executable in one of the roles of mutex_child.h.
class Child {
 public:
  // Both events are manual-reset and unsignaled, and they exist before the child starts, because
  // the child opens them by name and exits with kChildSetupFailed if either is missing. The
  // command line is the quoted self path, the switch, the role, the quoted mutex name and the two
  // event names; main strips the first two arguments, so the role lands in argv[0].
  Child(const char* role, const std::string& mutex_name)
      : taken_name_(UniqueName("Local\\", "taken")), release_name_(UniqueName("Local\\", "release")) {
    taken_ = CreateEventA(nullptr, TRUE, FALSE, taken_name_.c_str());
    release_ = CreateEventA(nullptr, TRUE, FALSE, release_name_.c_str());
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" " + kMutexChildSwitch + " " + role + " \"" + mutex_name +
                          "\" " + taken_name_ + " " + release_name_;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    // &command[0] hands CreateProcessA a writable buffer, as its command-line parameter is not
    // const.
    started_ = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process_) != FALSE;
    // Only the process handle is kept.
    if (started_) CloseHandle(process_.hThread);
  }
  ~Child() {
    if (started_) {
      // A child still running, such as hold-hang, is killed with code 99 so it cannot outlive the
      // test.
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
      CloseHandle(process_.hProcess);
    }
    CloseHandle(taken_);
    CloseHandle(release_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  // The holder signals once it owns the lock.
  bool WaitTaken() const { return WaitForSingleObject(taken_, kChildTimeoutMs) == WAIT_OBJECT_0; }
  void Release() const { SetEvent(release_); }
  void Kill() const { TerminateProcess(process_.hProcess, 9); }
  // The exit code, or -1 when the child did not end in time.
  int ExitCode() const {
    if (WaitForSingleObject(process_.hProcess, kChildTimeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  std::string taken_name_;
  std::string release_name_;
  HANDLE taken_ = nullptr;
  HANDLE release_ = nullptr;
  PROCESS_INFORMATION process_ = {};
  bool started_ = false;
};

// Result of a zero-time wait in another process.
int TryFromOtherProcess(const std::string& name) {
  Child child("try", name);
  if (!child.started()) return -1;
  // Maps the child's exit code back to the wait result: 10 gives 0 (acquired) and 11 gives 1 (held
  // elsewhere); a child that hung gives -1 - 10 = -11.
  return child.ExitCode() - kTryExitBase;
}

class NamedMutexTest : public testing::Test {
 protected:
  void SetUp() override {
    // Global scope, while the child events use Local.
    name_ = UniqueName("Global\\", "lock");
    ASSERT_EQ(NamedMutexCreate(name_.c_str(), &mutex_), 0);
    ASSERT_NE(mutex_, nullptr);
  }
  void TearDown() override { NamedMutexClose(mutex_); }

  std::string name_;
  named_mutex* mutex_ = nullptr;
};

TEST_F(NamedMutexTest, HolderInAnotherProcessExcludesUntilItReleases) {
  Child holder("hold", name_);
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.WaitTaken());

  // Wait result 1 means the lock stayed with the other process, both with no wait and with a 100
  // ms wait.
  EXPECT_EQ(NamedMutexWait(mutex_, 0), 1);
  EXPECT_EQ(NamedMutexWait(mutex_, 100), 1);
  EXPECT_FALSE(NamedMutexRelease(mutex_));  // not ours

  holder.Release();
  // After Release the holder lets go, this wait returns 0, and the try child then sees the lock
  // held by this process.
  EXPECT_EQ(NamedMutexWait(mutex_, kChildTimeoutMs), 0);
  EXPECT_EQ(holder.ExitCode(), 0);
  EXPECT_EQ(TryFromOtherProcess(name_), 1);
  EXPECT_TRUE(NamedMutexRelease(mutex_));
}

TEST_F(NamedMutexTest, ReentrantForTheOwningThreadOnly) {
  ASSERT_EQ(NamedMutexWait(mutex_, 0), 0);
  ASSERT_EQ(NamedMutexWait(mutex_, kWaitForever), 0);

  int other_thread = -1;
  // Ownership is per thread: another thread of this process is refused just like another process.
  std::thread([&] { other_thread = NamedMutexWait(mutex_, 0); }).join();
  EXPECT_EQ(other_thread, 1);
  EXPECT_EQ(TryFromOtherProcess(name_), 1);

  // Two acquisitions need two releases.
  EXPECT_TRUE(NamedMutexRelease(mutex_));
  EXPECT_EQ(TryFromOtherProcess(name_), 1);
  EXPECT_TRUE(NamedMutexRelease(mutex_));
  EXPECT_EQ(TryFromOtherProcess(name_), 0);
  // The count is back to zero, so a third release fails.
  EXPECT_FALSE(NamedMutexRelease(mutex_));
}

TEST_F(NamedMutexTest, HolderThatExitsLeavesTheLockAcquirable) {
  Child holder("hold-exit", name_);
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.WaitTaken());
  // ExitProcess(0) in the child ends it while it still owns the lock.
  ASSERT_EQ(holder.ExitCode(), 0);

  // The test expects a lock abandoned by its owner to count as acquired (0).
  EXPECT_EQ(NamedMutexWait(mutex_, kChildTimeoutMs), 0);
  EXPECT_TRUE(NamedMutexRelease(mutex_));
  EXPECT_EQ(TryFromOtherProcess(name_), 0);
}

TEST_F(NamedMutexTest, HolderThatIsKilledLeavesTheLockAcquirable) {
  Child holder("hold-hang", name_);
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.WaitTaken());
  EXPECT_EQ(NamedMutexWait(mutex_, 0), 1);
  holder.Kill();
  // Code 9 shows that the test's Kill ended the child, not the child exiting on its own.
  ASSERT_EQ(holder.ExitCode(), 9);

  EXPECT_EQ(NamedMutexWait(mutex_, kChildTimeoutMs), 0);
  EXPECT_TRUE(NamedMutexRelease(mutex_));
}

TEST_F(NamedMutexTest, EveryAccountMayUseIt) {
  HANDLE opened = OpenMutexA(READ_CONTROL, FALSE, name_.c_str());
  ASSERT_NE(opened, nullptr);
  // The out pointers start non-null, so the checks below prove they were set to null.
  PACL dacl = reinterpret_cast<PACL>(1);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(opened, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  BOOL present = FALSE;
  BOOL defaulted = TRUE;
  PACL listed = reinterpret_cast<PACL>(1);
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &listed, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(listed, nullptr);  // present and null: no access check
  EXPECT_EQ(dacl, nullptr);
  // The descriptor from GetSecurityInfo is freed with LocalFree.
  LocalFree(descriptor);
  CloseHandle(opened);
}

TEST(NamedMutexErrors, FailuresAreReported) {
  named_mutex* mutex = nullptr;
  // A null name gives the create failure code 3, and the out pointer stays null.
  EXPECT_EQ(NamedMutexCreate(nullptr, &mutex), 3);
  EXPECT_EQ(mutex, nullptr);

  // The name belongs to an object of another kind: the mutex cannot be created or opened.
  const std::string name = "Global\\vel_test_taken_by_event_" + std::to_string(GetCurrentProcessId());
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(NamedMutexCreate(name.c_str(), &mutex), 3);
  EXPECT_EQ(mutex, nullptr);
  CloseHandle(event);

  // A null handle gives wait result 2.
  EXPECT_EQ(NamedMutexWait(nullptr, 0), 2);
  EXPECT_FALSE(NamedMutexRelease(nullptr));
}

}  // namespace
