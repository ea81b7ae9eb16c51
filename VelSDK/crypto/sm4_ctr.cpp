// SM4 in counter mode addressed by a byte offset of the key stream: key-stream block j is
// SM4_K(j as a 128-bit big-endian number), so a stream processed piece by piece, each piece at its
// own offset, gives the same bytes as one call over the whole stream.
#include <cstring>

#include "export_guard.h"
#include "gcry_handles.h"
#include "gcry_setup.h"
#include "velsdk_crypto.h"

namespace {

constexpr int kBadArguments = 1;
constexpr int kFailed = 1;  // the export has one failure code; libgcrypt refusing also counts
constexpr std::size_t kBlock = 16;

int ctr_xor(const unsigned char *key, uint64_t offset, const unsigned char *in, uint32_t len, unsigned char *out) {
  if (!velsdk::crypto_ready()) return kFailed;
  gcry_cipher_hd_t raw = nullptr;
  if (gcry_cipher_open(&raw, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_CTR, 0) != 0) return kFailed;
  velsdk::Cipher cipher(raw);
  unsigned char counter[kBlock] = {0};
  uint64_t q = offset / kBlock;
  for (int i = 15; i >= 8; --i, q >>= 8) counter[i] = static_cast<unsigned char>(q & 0xFF);
  if (gcry_cipher_setkey(raw, key, kBlock) != 0 || gcry_cipher_setctr(raw, counter, kBlock) != 0) return kFailed;
  // Step into block q: libgcrypt keeps the unused rest of a key-stream block for the next call.
  const std::size_t skip = offset % kBlock;
  if (skip) {
    unsigned char discard[kBlock] = {0};
    if (gcry_cipher_encrypt(raw, discard, skip, nullptr, 0) != 0) return kFailed;
  }
  if (in == out) return gcry_cipher_encrypt(raw, out, len, nullptr, 0) == 0 ? 0 : kFailed;
  return gcry_cipher_encrypt(raw, out, len, in, len) == 0 ? 0 : kFailed;
}

}  // namespace

extern "C" VEL_EXPORT int VEL_GMSSL_SM4CtrEncrypt(const unsigned char *key, uint64_t offset, const unsigned char *in,
                                                  uint32_t len, unsigned char *out) {
  if (!key || !in || !out || len == 0) return kBadArguments;
  return velsdk::guarded(kFailed, [&] { return ctr_xor(key, offset, in, len, out); });
}

extern "C" VEL_EXPORT int VEL_GMSSL_SM4CtrDecrypt(const unsigned char *key, uint64_t offset, const unsigned char *in,
                                                  uint32_t len, unsigned char *out) {
  VEL_GMSSL_SM4CtrEncrypt(key, offset, in, len, out);
  return 0;
}
