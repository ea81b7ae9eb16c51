// Conversions between the DER SM2 ciphertext and signature and the ECCCIPHERBLOB and
// ECCSIGNATUREBLOB structures, whose 32-byte values sit right-aligned in 64-byte fields.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export_guard.h"
#include "sm2_der.h"
#include "velsdk_crypto.h"

using namespace velsdk;
using namespace velsdk::sm2;

namespace {

constexpr int kFailed = 0x2FFF;
constexpr std::size_t kFieldOffset = 32;
// The fixed part of an ECCCIPHERBLOB before its ciphertext bytes.
constexpr std::size_t kCipherBlobHeader = offsetof(ECCCIPHERBLOB, Cipher);
static_assert(kCipherBlobHeader == 164, "ECCCIPHERBLOB header");
// Largest CipherLen whose blob and DER sizes fit in 32 bits.
constexpr uint32_t kMaxCipherLen = 0x7FFFFF00u;

// A 64-byte field holds a 32-byte value only when its first half is zero.
bool field_value(const unsigned char field[64], const unsigned char *&value) {
  for (std::size_t i = 0; i < kFieldOffset; ++i)
    if (field[i] != 0) return false;
  value = field + kFieldOffset;
  return true;
}

// Hands `der` out the i2d way: into a new buffer when *out is null, else written at *out, which
// then moves past it.
int hand_out(const std::vector<unsigned char> &der, unsigned char **out, uint32_t *outlen) {
  if (*out == nullptr) {
    unsigned char *buf = static_cast<unsigned char *>(std::malloc(der.size()));
    if (!buf) return kFailed;
    std::memcpy(buf, der.data(), der.size());
    *out = buf;
  } else {
    std::memcpy(*out, der.data(), der.size());
    *out += der.size();
  }
  *outlen = static_cast<uint32_t>(der.size());
  return 0;
}

}  // namespace

extern "C" VEL_EXPORT int VEL_GMSSL_d2i_ECCCIPHERBLOB(ECCCIPHERBLOB **blob, uint32_t *bloblen,
                                                      const unsigned char *der, int32_t derlen) {
  if (!blob || !bloblen || !der || derlen <= 0) return kFailed;
  return guarded(kFailed, [&] {
    CipherParts parts;
    if (!decode_cipher(der, static_cast<std::size_t>(derlen), parts) || parts.c2_len > kMaxCipherLen)
      return kFailed;
    const std::size_t size = kCipherBlobHeader + parts.c2_len;
    // Never smaller than the declared structure, whose last member is a one-byte array.
    ECCCIPHERBLOB *out = static_cast<ECCCIPHERBLOB *>(std::calloc(1, size < sizeof(ECCCIPHERBLOB)
                                                                          ? sizeof(ECCCIPHERBLOB)
                                                                          : size));
    if (!out) return kFailed;
    std::memcpy(out->XCoordinate + kFieldOffset, parts.x, 32);
    std::memcpy(out->YCoordinate + kFieldOffset, parts.y, 32);
    std::memcpy(out->HASH, parts.hash, 32);
    out->CipherLen = static_cast<ULONG>(parts.c2_len);
    std::memcpy(out->Cipher, parts.c2, parts.c2_len);
    *blob = out;
    *bloblen = static_cast<uint32_t>(size);
    return 0;
  });
}

extern "C" VEL_EXPORT int VEL_GMSSL_i2d_ECCCIPHERBLOB(const ECCCIPHERBLOB *blob, unsigned char **der,
                                                      uint32_t *derlen) {
  if (!blob || !der || !derlen) return kFailed;
  return guarded(kFailed, [&] {
    const unsigned char *x = nullptr, *y = nullptr;
    if (!field_value(blob->XCoordinate, x) || !field_value(blob->YCoordinate, y)) return kFailed;
    if (blob->CipherLen == 0 || blob->CipherLen > kMaxCipherLen) return kFailed;
    return hand_out(encode_cipher(x, y, blob->HASH, blob->Cipher, blob->CipherLen), der, derlen);
  });
}

extern "C" VEL_EXPORT int VEL_GMSSL_d2i_ECCSIGNATUREBLOB(ECCSIGNATUREBLOB **blob, const unsigned char *der,
                                                         uint32_t derlen) {
  if (!blob || !der || derlen == 0) return kFailed;
  return guarded(kFailed, [&] {
    unsigned char r[32], s[32];
    if (!decode_signature(der, derlen, r, s)) return kFailed;
    ECCSIGNATUREBLOB *out = static_cast<ECCSIGNATUREBLOB *>(std::calloc(1, sizeof(ECCSIGNATUREBLOB)));
    if (!out) return kFailed;
    std::memcpy(out->r + kFieldOffset, r, 32);
    std::memcpy(out->s + kFieldOffset, s, 32);
    *blob = out;
    return 0;
  });
}

extern "C" VEL_EXPORT int VEL_GMSSL_i2d_ECCSIGNATUREBLOB(const ECCSIGNATUREBLOB *blob, unsigned char **der,
                                                         uint32_t *derlen) {
  if (!blob || !der || !derlen) return kFailed;
  return guarded(kFailed, [&] {
    const unsigned char *r = nullptr, *s = nullptr;
    if (!field_value(blob->r, r) || !field_value(blob->s, s)) return kFailed;
    return hand_out(encode_signature(r, s), der, derlen);
  });
}
