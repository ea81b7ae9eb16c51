// The system-wide lock on Linux: re-entrant for its owner, exclusive across processes, and handed
// on when its owner dies holding it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform.h"
#include "token_lock.h"

namespace {

using vel::platform::named_mutex;

std::string UniqueName(const char* what) {
  return std::string("Global\\vel-test-") + what + "-" + std::to_string(getpid());
}

// Where the lock named UniqueName(what) lives, so that tests can look at it and clean up.
std::string ObjectPath(const char* what) {
  return "/dev/shm/vel-mutex-Global%5cvel-test-" + std::string(what) + "-" + std::to_string(getpid());
}

// Forks a child that takes the lock, reports through `ready`, holds it for `hold_ms`, then
// either releases it and writes 'R', or exits while still holding it.
pid_t HoldInChild(const std::string& name, int ready_fd, unsigned hold_ms, bool release) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  named_mutex* mutex = nullptr;
  if (vel::platform::NamedMutexCreate(name.c_str(), &mutex) != 0) _exit(2);
  if (vel::platform::NamedMutexWait(mutex, vel::platform::kWaitForever) != 0) _exit(3);
  if (write(ready_fd, "H", 1) != 1) _exit(4);
  usleep(hold_ms * 1000);
  if (release) {
    if (write(ready_fd, "R", 1) != 1) _exit(4);
    vel::platform::NamedMutexRelease(mutex);
  }
  _exit(0);
}

class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(pipe_), 0); }
  void TearDown() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }
  char ReadByte() {
    char c = 0;
    return read(pipe_[0], &c, 1) == 1 ? c : 0;
  }
  int pipe_[2];
};

TEST_F(NamedMutex, ReentrantForItsOwnerThread) {
  named_mutex* mutex = nullptr;
  ASSERT_EQ(vel::platform::NamedMutexCreate(UniqueName("reentrant").c_str(), &mutex), 0);
  EXPECT_EQ(vel::platform::NamedMutexWait(mutex, vel::platform::kWaitForever), 0);
  EXPECT_EQ(vel::platform::NamedMutexWait(mutex, 0), 0);
  EXPECT_TRUE(vel::platform::NamedMutexRelease(mutex));
  EXPECT_TRUE(vel::platform::NamedMutexRelease(mutex));
  EXPECT_FALSE(vel::platform::NamedMutexRelease(mutex)) << "not held any more";
  vel::platform::NamedMutexClose(mutex);
  unlink(ObjectPath("reentrant").c_str());
}

TEST_F(NamedMutex, ExcludesOtherProcessesUntilReleased) {
  const std::string name = UniqueName("exclusive");
  const pid_t child = HoldInChild(name, pipe_[1], 300, true);
  ASSERT_EQ(ReadByte(), 'H');
  named_mutex* mutex = nullptr;
  ASSERT_EQ(vel::platform::NamedMutexCreate(name.c_str(), &mutex), 0);
  EXPECT_EQ(vel::platform::NamedMutexWait(mutex, 20), 1) << "held by the child: time-out";
  EXPECT_EQ(vel::platform::NamedMutexWait(mutex, vel::platform::kWaitForever), 0);
  EXPECT_EQ(ReadByte(), 'R') << "acquired only after the child released it";
  vel::platform::NamedMutexRelease(mutex);
  vel::platform::NamedMutexClose(mutex);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  unlink(ObjectPath("exclusive").c_str());
}

TEST_F(NamedMutex, OwnerThatDiesHoldingItLeavesItUsable) {
  const std::string name = UniqueName("abandoned");
  const pid_t child = HoldInChild(name, pipe_[1], 0, false);
  ASSERT_EQ(ReadByte(), 'H');
  int status = 0;
  waitpid(child, &status, 0);
  named_mutex* mutex = nullptr;
  ASSERT_EQ(vel::platform::NamedMutexCreate(name.c_str(), &mutex), 0);
  EXPECT_EQ(vel::platform::NamedMutexWait(mutex, 2000), 0) << "an abandoned lock counts as acquired";
  vel::platform::NamedMutexRelease(mutex);
  EXPECT_EQ(vel::platform::NamedMutexWait(mutex, 0), 0) << "and stays usable afterwards";
  vel::platform::NamedMutexRelease(mutex);
  vel::platform::NamedMutexClose(mutex);
  unlink(ObjectPath("abandoned").c_str());
}

TEST_F(NamedMutex, EveryAccountMayOpenIt) {
  const std::string name = UniqueName("mode");
  named_mutex* mutex = nullptr;
  ASSERT_EQ(vel::platform::NamedMutexCreate(name.c_str(), &mutex), 0);
  const std::string object = ObjectPath("mode");
  struct stat st;
  ASSERT_EQ(stat(object.c_str(), &st), 0) << object;
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  vel::platform::NamedMutexClose(mutex);
  unlink(object.c_str());
}

TEST(TokenLock, AutoMutexReportsAcquisitionAndNests) {
  vel::CmkMutex lock;
  {
    vel::auto_mutex outer(lock, UniqueName("auto").c_str());
    ASSERT_TRUE(outer.acquired());
    vel::auto_mutex inner(lock, UniqueName("auto").c_str());
    EXPECT_TRUE(inner.acquired()) << "re-entrant for the owning thread";
  }
  EXPECT_EQ(lock.Wait(0), 0) << "both levels were released";
  lock.Release();
  unlink(ObjectPath("auto").c_str());
}

}  // namespace
