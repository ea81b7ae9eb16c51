// The second process of the lock tests: a holder or a waiter started from the test executable.
#ifndef VEL_TESTS_SKF_WINDOWS_MUTEX_CHILD_H
#define VEL_TESTS_SKF_WINDOWS_MUTEX_CHILD_H

constexpr const char kMutexChildSwitch[] = "--mutex-child";

// Roles (first argument), with the mutex name and two event names after it:
//   hold       take the lock, signal "taken", wait for "release", release, exit 0;
//   hold-exit  take the lock, signal "taken", exit without releasing;
//   hold-hang  take the lock, signal "taken", sleep until killed;
//   try        exit with kTryExitBase + the result of a wait with no time-out period.
constexpr int kTryExitBase = 10;
constexpr int kChildSetupFailed = 3;

int RunMutexChild(int argc, char** argv);

#endif  // VEL_TESTS_SKF_WINDOWS_MUTEX_CHILD_H
