// SM2 public-key encryption and decryption with SM3 (C1 = kG, (x2, y2) = kP, C2 = M xor KDF(x2 || y2),
// C3 = SM3(x2 || M || y2)), written on libgcrypt's point arithmetic so that x2 and y2 always enter
// the KDF and the check value as full 32-byte strings.
#include <cstring>
#include <vector>

#include "export_guard.h"
#include "gcry_setup.h"
#include "sm2_curve.h"
#include "sm2_der.h"
#include "velsdk_crypto.h"

using namespace velsdk;
using namespace velsdk::sm2;

namespace {

// Every encryption failure returns the first code and every decryption failure the second,
// whatever the cause.
constexpr int kEncryptFailed = 0x2002;
constexpr int kDecryptFailed = 0x2003;
// Keeps the DER length of any accepted message inside a 32-bit length.
constexpr uint32_t kMaxMessage = 0x7FFFFF00u;

// XORs `data` with KDF(x2 || y2, len) into `out`; false when the key stream is all zero, which
// the scheme treats as unusable.
bool kdf_xor(const unsigned char x2y2[kRawPubLen], const unsigned char *data, std::size_t len,
             unsigned char *out) {
  // Each SM3 block hashes x2 || y2 || a big-endian counter starting at 1 and yields 32 key bytes;
  // a 70-byte message uses counters 1, 2 and 3 and takes 32, 32 and 6 bytes from them.
  unsigned char block[kRawPubLen + 4];
  unsigned char stream[32];
  std::memcpy(block, x2y2, kRawPubLen);
  unsigned char any = 0;
  uint32_t counter = 1;
  for (std::size_t done = 0; done < len; done += 32, ++counter) {
    block[64] = static_cast<unsigned char>(counter >> 24);
    block[65] = static_cast<unsigned char>(counter >> 16);
    block[66] = static_cast<unsigned char>(counter >> 8);
    block[67] = static_cast<unsigned char>(counter);
    gcry_md_hash_buffer(GCRY_MD_SM3, stream, block, sizeof block);
    const std::size_t n = len - done < 32 ? len - done : 32;
    for (std::size_t i = 0; i < n; ++i) {
      // Only the key bytes actually used count towards the all-zero test.
      any |= stream[i];
      out[done + i] = static_cast<unsigned char>(data[done + i] ^ stream[i]);
    }
  }
  wipe(block, sizeof block);
  wipe(stream, sizeof stream);
  return any != 0;
}

// C3 = SM3(x2 || M || y2).
bool check_value(const unsigned char x2y2[kRawPubLen], const unsigned char *msg, std::size_t len,
                 unsigned char out[32]) {
  // Fails only when the digest handle cannot be opened.
  Md md = open_sm3();
  if (!md) return false;
  gcry_md_write(md.get(), x2y2, kCoordLen);
  gcry_md_write(md.get(), msg, len);
  gcry_md_write(md.get(), x2y2 + kCoordLen, kCoordLen);
  std::memcpy(out, gcry_md_read(md.get(), GCRY_MD_SM3), 32);
  return true;
}

// Runs over all n bytes with no early exit, so the time does not depend on where the first
// difference lies.
bool equal_constant_time(const unsigned char *a, const unsigned char *b, std::size_t n) {
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// *outlen is the capacity of out on entry and the DER length on success; out is untouched on any
// failure.
int encrypt(const unsigned char *pubkey, const unsigned char *in, uint32_t inlen, unsigned char *out,
            uint32_t *outlen) {
  if (!crypto_ready()) return kEncryptFailed;
  Curve c;
  if (!c.ok()) return kEncryptFailed;
  Point pub = point_from_raw(c, pubkey);
  if (!pub) return kEncryptFailed;

  std::vector<unsigned char> c2(inlen);
  unsigned char c1[kRawPubLen];
  unsigned char x2y2[kRawPubLen];
  // Stays false if all eight tries give an all-zero key stream, and encryption then fails.
  bool done = false;
  // A new k whenever the key stream comes out all zero.
  for (int attempt = 0; attempt < 8 && !done; ++attempt) {
    Mpi k = random_scalar(c, GCRY_STRONG_RANDOM, 0);
    if (!k) return kEncryptFailed;
    Point kg = multiply_secret(c, k.get(), c.g());
    Point kp = multiply_secret(c, k.get(), pub.get());
    // c1 takes the coordinates of kG and x2y2 those of kP, both as fixed 32-byte halves.
    if (!kg || !kp || !point_to_raw(c, kg.get(), c1) || !point_to_raw(c, kp.get(), x2y2)) return kEncryptFailed;
    done = kdf_xor(x2y2, in, inlen, c2.data());
  }
  unsigned char c3[32];
  // The check value is taken over the plaintext, not over C2.
  const bool hashed = done && check_value(x2y2, in, inlen, c3);
  wipe(x2y2, sizeof x2y2);
  if (!hashed) return kEncryptFailed;

  const std::vector<unsigned char> der = encode_cipher(c1, c1 + kCoordLen, c3, c2.data(), c2.size());
  // The size is known only after encoding: a 16-byte message gives integers of at most 35 bytes
  // each, a 34-byte hash string and an 18-byte C2 string, so at most 124 bytes in all.
  if (der.size() > *outlen) return kEncryptFailed;
  std::memcpy(out, der.data(), der.size());
  *outlen = static_cast<uint32_t>(der.size());
  return 0;
}

int decrypt(const unsigned char *prikey, const unsigned char *in, uint32_t inlen, unsigned char *out,
            uint32_t *outlen) {
  CipherParts parts;
  // Parsing comes first so that a short output buffer is refused before any curve work; the
  // plaintext is exactly as long as C2.
  if (!decode_cipher(in, inlen, parts)) return kDecryptFailed;
  if (parts.c2_len > *outlen) return kDecryptFailed;
  if (!crypto_ready()) return kDecryptFailed;
  Curve c;
  if (!c.ok()) return kDecryptFailed;
  // A margin of 0 accepts any d from 1 to n - 1.
  Mpi d = private_scalar(c, prikey, 0);
  // C1 must lie on the curve; its order is not tested here.
  Point c1 = point_from_coords(c, parts.x, parts.y, false);
  if (!d || !c1) return kDecryptFailed;
  Point s = multiply_secret(c, d.get(), c1.get());
  unsigned char x2y2[kRawPubLen];
  if (!s || !point_to_raw(c, s.get(), x2y2)) return kDecryptFailed;

  std::vector<unsigned char> plain(parts.c2_len);
  unsigned char u[32];
  const bool ok = kdf_xor(x2y2, parts.c2, parts.c2_len, plain.data()) &&
                  check_value(x2y2, plain.data(), plain.size(), u) && equal_constant_time(u, parts.hash, 32);
  wipe(x2y2, sizeof x2y2);
  // The plaintext reaches out only when the recomputed check value matches C3; the scratch copy is
  // wiped in both cases.
  if (ok) {
    std::memcpy(out, plain.data(), plain.size());
    *outlen = static_cast<uint32_t>(plain.size());
  }
  wipe(plain.data(), plain.size());
  return ok ? 0 : kDecryptFailed;
}

}  // namespace

extern "C" VEL_EXPORT int VEL_GMSSL_SM2Encrypt(const unsigned char *pubkey, const unsigned char *in, uint32_t inlen,
                                               unsigned char *out, uint32_t *outlen) {
  // kMaxMessage keeps the DER length of the result within a 32-bit length.
  if (!pubkey || !in || inlen == 0 || inlen > kMaxMessage || !out || !outlen) return kEncryptFailed;
  return guarded(kEncryptFailed, [&] { return encrypt(pubkey, in, inlen, out, outlen); });
}

extern "C" VEL_EXPORT int VEL_GMSSL_SM2Decrypt(const unsigned char *prikey, const unsigned char *in, uint32_t inlen,
                                               unsigned char *out, uint32_t *outlen) {
  if (!prikey || !in || inlen == 0 || !out || !outlen) return kDecryptFailed;
  return guarded(kDecryptFailed, [&] { return decrypt(prikey, in, inlen, out, outlen); });
}
