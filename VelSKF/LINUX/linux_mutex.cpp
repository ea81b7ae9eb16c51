// A system-wide named mutex with the semantics of a Windows named mutex: one object for every
// process and account of the machine, recursive for its owning thread, and handed to the next
// waiter when its owner dies holding it. It is a robust, recursive, process-shared pthread mutex
// in a POSIX shared-memory object that everyone may open.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform.h"

namespace vel {
namespace platform {

namespace {

constexpr std::uint32_t kInitialisedMagic = 0x564C4B31;  // "VLK1"

struct SharedMutex {
  std::uint32_t magic;
  pthread_mutex_t mutex;
};

// Shared-memory object name for a mutex name: printable, no slashes.
std::string ObjectName(const char* name) {
  static const char kHex[] = "0123456789abcdef";
  std::string object = "/vel-mutex-";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
        *p == '-' || *p == '.') {
      object += static_cast<char>(*p);
    } else {
      object += '%';
      object += kHex[*p >> 4];
      object += kHex[*p & 0x0F];
    }
  }
  return object;
}

// Opens the object, creating it readable and writable by everyone when it does not exist. An
// existing object is opened without O_CREAT: a sticky /dev/shm refuses O_CREAT on another
// user's file.
int OpenObject(const std::string& object) {
  for (int tries = 0; tries < 100; ++tries) {
    int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd >= 0) return fd;
    if (errno != ENOENT) return -1;
    fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);  // independent of the creator's umask
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool InitialiseOnce(int fd, SharedMutex** out) {
  // The first opener initialises the mutex; the file lock keeps the others out meanwhile.
  if (flock(fd, LOCK_EX) != 0) return false;
  bool ok = false;
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(sizeof(SharedMutex)) ||
                               ftruncate(fd, sizeof(SharedMutex)) == 0)) {
    void* map = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      auto* shared = static_cast<SharedMutex*>(map);
      ok = true;
      if (shared->magic != kInitialisedMagic) {
        pthread_mutexattr_t attributes;
        ok = pthread_mutexattr_init(&attributes) == 0 &&
             pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
             pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
             pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
             pthread_mutex_init(&shared->mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
        if (ok) __atomic_store_n(&shared->magic, kInitialisedMagic, __ATOMIC_RELEASE);
      }
      if (ok) {
        *out = shared;
      } else {
        munmap(map, sizeof(SharedMutex));
      }
    }
  }
  flock(fd, LOCK_UN);
  return ok;
}

}  // namespace

class named_mutex {
 public:
  int fd = -1;
  SharedMutex* shared = nullptr;
};

int NamedMutexCreate(const char* name, named_mutex** out) {
  if (name == nullptr || out == nullptr) return 3;
  const int fd = OpenObject(ObjectName(name));
  if (fd < 0) return 3;
  SharedMutex* shared = nullptr;
  if (!InitialiseOnce(fd, &shared)) {
    close(fd);
    return 3;
  }
  auto* mutex = new named_mutex;
  mutex->fd = fd;
  mutex->shared = shared;
  *out = mutex;
  return 0;
}

int NamedMutexWait(named_mutex* mutex, std::uint32_t milliseconds) {
  if (mutex == nullptr || mutex->shared == nullptr) return 2;
  int result;
  if (milliseconds == kWaitForever) {
    result = pthread_mutex_lock(&mutex->shared->mutex);
  } else {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    result = pthread_mutex_timedlock(&mutex->shared->mutex, &deadline);
  }
  if (result == 0) return 0;
  if (result == EOWNERDEAD) {
    // The previous owner died holding it: the mutex is ours, as an abandoned Windows mutex is.
    pthread_mutex_consistent(&mutex->shared->mutex);
    return 0;
  }
  if (result == ETIMEDOUT) return 1;
  return 2;
}

bool NamedMutexRelease(named_mutex* mutex) {
  if (mutex == nullptr || mutex->shared == nullptr) return false;
  return pthread_mutex_unlock(&mutex->shared->mutex) == 0;
}

void NamedMutexClose(named_mutex* mutex) {
  if (mutex == nullptr) return;
  // The mapping stays until the process ends. A robust mutex that some thread still holds is linked
  // into that thread's robust list through this memory: unmapping it would make the thread's next
  // lock operation (or its exit) write into nothing, crash, and leave every lock it held taken for
  // every process on the machine.
  if (mutex->fd >= 0) close(mutex->fd);
  delete mutex;
}

}  // namespace platform
}  // namespace vel
