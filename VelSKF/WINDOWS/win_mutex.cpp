// System-wide named mutex on Windows: a kernel mutex whose security descriptor has a null DACL,
// so that every account on the machine can open and take it. Kernel mutexes are re-entrant for
// the owning thread and report abandonment when their owner dies.
#include <windows.h>

#include "platform.h"

namespace vel {
namespace platform {

class named_mutex {
 public:
  explicit named_mutex(HANDLE handle) : handle_(handle) {}
  ~named_mutex() { CloseHandle(handle_); }
  named_mutex(const named_mutex&) = delete;
  named_mutex& operator=(const named_mutex&) = delete;

  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

int NamedMutexCreate(const char* name, named_mutex** out) {
  if (name == nullptr || out == nullptr) return 3;
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return 1;
  // Present but null: no access check at all.
  if (!SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) return 2;
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = &descriptor;
  attributes.bInheritHandle = FALSE;
  // Creates the mutex, or opens it when another thread or process already did.
  HANDLE handle = CreateMutexA(&attributes, FALSE, name);
  if (handle == nullptr) return 3;
  *out = new named_mutex(handle);
  return 0;
}

int NamedMutexWait(named_mutex* mutex, std::uint32_t milliseconds) {
  if (mutex == nullptr) return 2;
  switch (WaitForSingleObject(mutex->handle(), milliseconds)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the previous owner died holding it: ours now
      return 0;
    case WAIT_TIMEOUT:
      return 1;
    default:
      return 2;
  }
}

bool NamedMutexRelease(named_mutex* mutex) {
  return mutex != nullptr && ReleaseMutex(mutex->handle()) != FALSE;
}

void NamedMutexClose(named_mutex* mutex) { delete mutex; }

}  // namespace platform
}  // namespace vel
