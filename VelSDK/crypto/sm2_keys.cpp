// SM2 key pairs, the public-key check, and the raw public key <-> ECCPUBLICKEYBLOB conversions.
#include <cstdlib>
#include <cstring>

#include "export_guard.h"
#include "gcry_setup.h"
#include "sm2_curve.h"
#include "velsdk_crypto.h"

using namespace velsdk;
using namespace velsdk::sm2;

namespace {

// The generator and the public-key check have their own failure codes; the blob conversions return
// 1 for a null argument and also when allocation fails.
constexpr int kGenkeyFailed = 0x2001;
constexpr int kNullArgument = 1;
constexpr int kInvalidKey = 2;
// Offset of a 32-byte value right-aligned in a 64-byte blob field.
constexpr std::size_t kFieldOffset = 32;

// Both outputs are written only after the key pair is complete, so a failure leaves prikey and
// pubkey as they were.
int generate(unsigned char *prikey, unsigned char *pubkey) {
  if (!crypto_ready()) return kGenkeyFailed;
  Curve c;
  if (!c.ok()) return kGenkeyFailed;
  // Long-term key: the very strong level, and d <= n - 2 so that the key can sign.
  Mpi d = random_scalar(c, GCRY_VERY_STRONG_RANDOM, 1);
  if (!d) return kGenkeyFailed;
  // The public key is Q = dG, taken through the constant-time multiplication since d is secret.
  Point q = multiply_secret(c, d.get(), c.g());
  unsigned char raw[kRawPubLen];
  if (!q || !point_to_raw(c, q.get(), raw)) return kGenkeyFailed;
  unsigned char scalar[kCoordLen];
  // The private scalar is written as exactly 32 big-endian bytes, with leading zeros kept.
  if (!mpi_to_fixed(d.get(), scalar)) return kGenkeyFailed;
  std::memcpy(prikey, scalar, kCoordLen);
  std::memcpy(pubkey, raw, kRawPubLen);
  wipe(scalar, sizeof scalar);
  return 0;
}

int check(const unsigned char *pubkey) {
  if (!crypto_ready()) return kInvalidKey;
  Curve c;
  if (!c.ok()) return kInvalidKey;
  // With the order check, the key must have both coordinates below p, lie on the curve and give
  // infinity when multiplied by n.
  return point_from_raw(c, pubkey, true) ? 0 : kInvalidKey;
}

}  // namespace

extern "C" VEL_EXPORT int VEL_GMSSL_SM2Genkey(unsigned char *prikey, unsigned char *pubkey) {
  if (!prikey || !pubkey) return kGenkeyFailed;
  return guarded(kGenkeyFailed, [&] { return generate(prikey, pubkey); });
}

extern "C" VEL_EXPORT int VEL_GMSSL_PubkeyCheck(const unsigned char *pubkey) {
  if (!pubkey) return kNullArgument;
  return guarded(kInvalidKey, [&] { return check(pubkey); });
}

extern "C" VEL_EXPORT int VEL_SM2_PubKey2ECCPUBLICKEYBLOB(const unsigned char *pubkey, ECCPUBLICKEYBLOB **blob) {
  if (!pubkey || !blob) return kNullArgument;
  // calloc leaves the upper 32 bytes of each field zero, which the blob form needs for a
  // right-aligned value; the caller releases the blob with VEL_GMSSL_Free.
  ECCPUBLICKEYBLOB *out = static_cast<ECCPUBLICKEYBLOB *>(std::calloc(1, sizeof(ECCPUBLICKEYBLOB)));
  if (!out) return kNullArgument;
  out->BitLen = 256;
  std::memcpy(out->XCoordinate + kFieldOffset, pubkey, kCoordLen);
  std::memcpy(out->YCoordinate + kFieldOffset, pubkey + kCoordLen, kCoordLen);
  *blob = out;
  return 0;
}

extern "C" VEL_EXPORT int VEL_SM2_ECCPUBLICKEYBLOB2PubKey(const ECCPUBLICKEYBLOB *blob, unsigned char **pubkey) {
  if (!blob || !pubkey) return kNullArgument;
  // Returns a new 64-byte X || Y taken from the low 32 bytes of each field, to be released with
  // VEL_GMSSL_Free.
  unsigned char *out = static_cast<unsigned char *>(std::malloc(kRawPubLen));
  if (!out) return kNullArgument;
  std::memcpy(out, blob->XCoordinate + kFieldOffset, kCoordLen);
  std::memcpy(out + kCoordLen, blob->YCoordinate + kFieldOffset, kCoordLen);
  *pubkey = out;
  return 0;
}
