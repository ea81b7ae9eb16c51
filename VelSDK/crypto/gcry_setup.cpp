#include "gcry_setup.h"

#include <gcrypt.h>

#include <cstdarg>
#include <mutex>

namespace velsdk {
namespace {

// The SDK prints nothing: libgcrypt's informational and warning lines (for example the Windows
// entropy gatherer's advice about disk statistics) are dropped instead of reaching stderr.
void quiet_log(void *, int, const char *, va_list) {}

bool initialise() {
  if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    // The host already set the library up; use its choices and keep its log handler.
    return gcry_check_version(GCRYPT_VERSION) != nullptr;
  }
  gcry_set_log_handler(quiet_log, nullptr);
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
  // Private scalars and nonces live in secure memory so that the point multiplication takes its
  // constant-time path and the values are wiped on release. A library cannot rely on being allowed
  // to lock memory, so the pool may be unlocked; its warnings are not wanted.
  gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
  gcry_control(GCRYCTL_INIT_SECMEM, 65536, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  return true;
}

}  // namespace

bool crypto_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = initialise(); });
  return ready;
}

}  // namespace velsdk
