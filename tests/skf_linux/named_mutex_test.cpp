// The system-wide lock on Linux: re-entrant for its owner, exclusive across processes, and handed
// on when its owner dies holding it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// First use from several threads at once: every thread gets the lock, none sees a half-made
// record (a spurious failure), and no record is made twice (LeakSanitizer would see it).
TEST(TokenLock, FirstUseFromEightThreadsAtOnce) {
  const std::string name = UniqueName("first-use");
  constexpr int kThreads = 8;
  for (int round = 0; round < 200; ++round) {
    auto lock = std::make_unique<vel::CmkMutex>();
    std::atomic<int> ready{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        vel::auto_mutex section(*lock, name.c_str());
        refused += section.acquired() ? 0 : 1;
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(refused.load(), 0) << "round " << round;
  }
  unlink(ObjectPath("first-use").c_str());
}

// A CmkMutex may go while the lock it created is held (a session disconnected from another
// thread): the holder's later lock operations and its release still work, and the lock is free
// for others afterwards.
TEST(TokenLock, LockOutlivesTheObjectThatCreatedIt) {
  const std::string name = UniqueName("outlives");
  auto lock = std::make_unique<vel::CmkMutex>();
  ASSERT_EQ(lock->Create(name.c_str()), vel::kMutexCreated);
  named_mutex* handle = lock->Handle();
  ASSERT_NE(handle, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(vel::platform::NamedMutexWait(handle, 0), 0);
  lock.reset();  // releases one level, as a disconnect does
  vel::CmkMutex other;
  vel::auto_mutex section(other, UniqueName("outlives-other").c_str());  // touches the robust list
  EXPECT_TRUE(section.acquired());
  EXPECT_TRUE(vel::platform::NamedMutexRelease(handle));
  EXPECT_TRUE(vel::platform::NamedMutexRelease(handle));
  vel::CmkMutex again;
  ASSERT_EQ(again.Create(name.c_str()), vel::kMutexCreated);
  EXPECT_EQ(again.Handle(), handle) << "one handle per name for the whole process";
  unlink(ObjectPath("outlives").c_str());
  unlink(ObjectPath("outlives-other").c_str());
}

}  // namespace
