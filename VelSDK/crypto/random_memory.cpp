// Random bytes from libgcrypt, and the release of memory that the SDK hands out.
#include <cstdlib>
#include <cstring>

#include <gcrypt.h>

#include "export_guard.h"
#include "gcry_setup.h"
#include "velsdk_crypto.h"

extern "C" VEL_EXPORT int VEL_GMSSL_GenRandom(unsigned char *buf, uint32_t len) {
  if (len == 0) return 1;
  if (!buf) return 0;
  std::memset(buf, 0, len);  // a failed generator leaves zeros, never old contents
  return velsdk::guarded(0, [&] {
    if (!velsdk::crypto_ready()) return 0;
    gcry_randomize(buf, len, GCRY_STRONG_RANDOM);
    return 1;
  });
}

// DER buffers, blobs and converted keys all come from malloc in this library.
extern "C" VEL_EXPORT void VEL_GMSSL_Free(void *ptr) { std::free(ptr); }
