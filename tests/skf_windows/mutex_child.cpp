/*
 * Plays one role of the lock tests' second process: it gets the named mutex from argv[1], then
 * either makes one zero-time wait and reports the result in the exit code, or takes the lock,
 * signals the taken event, and then releases it, exits holding it, or hangs, depending on the
 * role.
 */
#include "mutex_child.h"

#include <windows.h>

#include <cstring>

#include "platform.h"

namespace {

constexpr DWORD kReleaseWaitMs = 30000;

}  // namespace

int RunMutexChild(int argc, char** argv) {
  using namespace vel::platform;
  if (argc < 4) return kChildSetupFailed;
  const char* role = argv[0];
  named_mutex* mutex = nullptr;
  if (NamedMutexCreate(argv[1], &mutex) != 0) return kChildSetupFailed;

  if (std::strcmp(role, "try") == 0) {
    const int result = NamedMutexWait(mutex, 0);
    if (result == 0) NamedMutexRelease(mutex);
    return kTryExitBase + result;
  }

  HANDLE taken = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
  if (taken == nullptr || release == nullptr) return kChildSetupFailed;
  if (NamedMutexWait(mutex, kWaitForever) != 0) return kChildSetupFailed;
  SetEvent(taken);

  if (std::strcmp(role, "hold-exit") == 0) ExitProcess(0);  // still holding
  if (std::strcmp(role, "hold-hang") == 0) {
    for (;;) Sleep(INFINITE);
  }
  // Releases on the release event or after 30 s, whichever comes first.
  WaitForSingleObject(release, kReleaseWaitMs);
  const bool released = NamedMutexRelease(mutex);
  NamedMutexClose(mutex);
  return released ? 0 : kChildSetupFailed;
}
