// The named system mutexes of the library: the token lock that serialises all token work of all
// processes, and the per-device locks of SKF_LockDev.
#ifndef VEL_SKF_TOKEN_LOCK_H
#define VEL_SKF_TOKEN_LOCK_H

#include <cstdint>
#include <mutex>

#include "platform.h"

namespace vel {

extern const char kTokenLockName[];  // "Global\XOLP_HID_1226"

// Results of CmkMutex::Create.
enum MutexCreateResult : int {
  kMutexCreated = 0,
  kMutexDescriptorFailed = 1,
  kMutexDaclFailed = 2,
  kMutexCreateFailed = 3,
};
// Results of CmkMutex::Wait.
enum MutexWaitResult : int { kMutexAcquired = 0, kMutexTimeout = 1, kMutexWaitFailed = 2 };

class CmkMutex {
 public:
  struct Record {
    platform::named_mutex* handle = nullptr;
    std::int32_t created = 0;
  };

  CmkMutex() = default;
  virtual ~CmkMutex();
  CmkMutex(const CmkMutex&) = delete;
  CmkMutex& operator=(const CmkMutex&) = delete;

  // Creates (or opens) the system mutex under `name`; a created record is left alone. Safe to call
  // from several threads at once.
  int Create(const char* name);
  // 0 acquired (also when abandoned by a dead owner), 1 time-out, 2 failure.
  int Wait(std::uint32_t milliseconds);
  void Release();
  // The process's handle on the system mutex once created, else null. It stays valid until the
  // process ends, also after this object is gone: a thread may wait on it without the object.
  platform::named_mutex* Handle();

 private:
  std::mutex guard_;  // the record's creation
  Record* record_ = nullptr;
};

// Holds a CmkMutex for the lifetime of the object. Unlike a silent wrapper, it tells its owner
// whether the lock was really taken, so that an SKF function never runs unserialised.
class auto_mutex {
 public:
  auto_mutex(CmkMutex& mutex, const char* name);
  virtual ~auto_mutex();
  auto_mutex(const auto_mutex&) = delete;
  auto_mutex& operator=(const auto_mutex&) = delete;

  bool acquired() const { return acquired_; }

 private:
  CmkMutex& mutex_;
  bool acquired_ = false;
};

// The process's token lock object.
CmkMutex& TokenLock();

}  // namespace vel

#endif  // VEL_SKF_TOKEN_LOCK_H
