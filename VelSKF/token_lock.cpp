#include "token_lock.h"

namespace vel {

const char kTokenLockName[] = "Global\\XOLP_HID_1226";

CmkMutex::~CmkMutex() {
  if (record_ == nullptr) return;
  Release();
  if (record_->handle != nullptr) platform::NamedMutexClose(record_->handle);
  delete record_;
  record_ = nullptr;
}

int CmkMutex::Create(const char* name) {
  if (record_ == nullptr) record_ = new Record;
  if (record_->created == 1) return kMutexCreated;
  platform::named_mutex* handle = nullptr;
  const int result = platform::NamedMutexCreate(name, &handle);
  if (result != kMutexCreated) return result;
  record_->handle = handle;
  record_->created = 1;
  return kMutexCreated;
}

int CmkMutex::Wait(std::uint32_t milliseconds) {
  if (record_ == nullptr || record_->handle == nullptr) return kMutexWaitFailed;
  return platform::NamedMutexWait(record_->handle, milliseconds);
}

void CmkMutex::Release() {
  if (record_ != nullptr && record_->handle != nullptr) platform::NamedMutexRelease(record_->handle);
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
