#include "token_lock.h"

#include <map>
#include <mutex>
#include <string>

namespace vel {

const char kTokenLockName[] = "Global\\XOLP_HID_1226";

namespace {

// The process's handles on the system mutexes, one per name, kept open until the process ends: a
// mutex that some thread may still hold or wait on is never closed or unmapped under it, however
// its CmkMutex objects come and go.
class HandleTable {
 public:
  int Open(const char* name, platform::named_mutex** out) {
    std::lock_guard<std::mutex> hold(guard_);
    const auto found = handles_.find(name);
    if (found != handles_.end()) {
      *out = found->second;
      return kMutexCreated;
    }
    platform::named_mutex* handle = nullptr;
    const int result = platform::NamedMutexCreate(name, &handle);
    if (result != kMutexCreated) return result;
    handles_.emplace(name, handle);
    *out = handle;
    return kMutexCreated;
  }

 private:
  std::mutex guard_;
  std::map<std::string, platform::named_mutex*> handles_;
};

HandleTable& Handles() {
  // Never destroyed: threads may still take a lock while the process runs its exit handlers.
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

CmkMutex::~CmkMutex() {
  if (record_ == nullptr) return;
  Release();
  // The system handle stays open (see HandleTable): only the record goes.
  delete record_;
  record_ = nullptr;
}

int CmkMutex::Create(const char* name) {
  if (name == nullptr) return kMutexCreateFailed;
  // Two threads making their first call at once must not both build the record.
  std::lock_guard<std::mutex> hold(guard_);
  if (record_ == nullptr) record_ = new Record;
  if (record_->created == 1) return kMutexCreated;
  platform::named_mutex* handle = nullptr;
  const int result = Handles().Open(name, &handle);
  if (result != kMutexCreated) return result;
  record_->handle = handle;
  record_->created = 1;
  return kMutexCreated;
}

platform::named_mutex* CmkMutex::Handle() {
  std::lock_guard<std::mutex> hold(guard_);
  return record_ != nullptr ? record_->handle : nullptr;
}

int CmkMutex::Wait(std::uint32_t milliseconds) {
  platform::named_mutex* handle = Handle();
  if (handle == nullptr) return kMutexWaitFailed;
  return platform::NamedMutexWait(handle, milliseconds);
}

void CmkMutex::Release() {
  platform::named_mutex* handle = Handle();
  if (handle != nullptr) platform::NamedMutexRelease(handle);
}

auto_mutex::auto_mutex(CmkMutex& mutex, const char* name) : mutex_(mutex) {
  if (mutex_.Create(name) != kMutexCreated) return;
  acquired_ = mutex_.Wait(platform::kWaitForever) == kMutexAcquired;
}

auto_mutex::~auto_mutex() {
  if (acquired_) mutex_.Release();
}

CmkMutex& TokenLock() {
  static CmkMutex lock;
  return lock;
}

}  // namespace vel
