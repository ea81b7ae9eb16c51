// The SM2 curve on libgcrypt's point arithmetic: keys and points from and to fixed-size bytes.
#pragma once

#include <gcrypt.h>

#include <cstddef>
#include <cstdint>

#include "gcry_handles.h"

namespace velsdk {
namespace sm2 {

constexpr std::size_t kCoordLen = 32;
constexpr std::size_t kRawPubLen = 64;

// A curve context for one operation: libgcrypt's contexts keep scratch values, so they are never
// shared between calls or threads.
class Curve {
 public:
  Curve();
  bool ok() const { return ctx_ && n_ && p_ && g_; }
  gcry_ctx_t ctx() const { return ctx_.get(); }
  gcry_mpi_t n() const { return n_.get(); }
  gcry_mpi_t p() const { return p_.get(); }
  gcry_mpi_point_t g() const { return g_.get(); }

 private:
  Ctx ctx_;
  Mpi n_;
  Mpi p_;
  Point g_;
};

// An unsigned big-endian number; `secret` keeps it in secure memory and flags it secure, whether or
// not the host left libgcrypt's secure pool on.
Mpi mpi_from_bytes(const unsigned char *bytes, std::size_t len, bool secret);
// Writes `a` as exactly 32 big-endian bytes; false when it does not fit.
bool mpi_to_fixed(gcry_mpi_t a, unsigned char out[kCoordLen]);

// The point X || Y when both coordinates are below p and it lies on the curve; with `check_order`
// it must also have order n. Null otherwise.
Point point_from_coords(const Curve &c, const unsigned char x[kCoordLen], const unsigned char y[kCoordLen],
                        bool check_order);
// A raw public key as a point. The cofactor is 1, so a curve point other than infinity already has
// order n; `check_order` confirms it by multiplication all the same.
inline Point point_from_raw(const Curve &c, const unsigned char raw[kRawPubLen], bool check_order = false) {
  return point_from_coords(c, raw, raw + kCoordLen, check_order);
}
// Affine X || Y of a point with fixed 32-byte coordinates; false at infinity.
bool point_to_raw(const Curve &c, gcry_mpi_point_t pt, unsigned char raw[kRawPubLen]);

// k * P for a public k.
Point multiply(const Curve &c, gcry_mpi_t k, gcry_mpi_point_t pt);

// Bits of every secret scalar as the point multiplication sees it.
constexpr unsigned kFixedScalarBits = 257;
// A secret 0 <= k < n as a number of the same multiple (k + n or k + 2n) with exactly
// kFixedScalarBits bits, in secure memory; null when memory runs out. libgcrypt's constant-time
// multiplication still loops once per bit of the scalar: a fixed length keeps the length of k (a
// nonce's leading zeros) out of the timing.
Mpi fixed_length_scalar(const Curve &c, gcry_mpi_t k);
// k * P for a secret k (a private key or a nonce): constant-time, whatever the value of k.
Point multiply_secret(const Curve &c, gcry_mpi_t k, gcry_mpi_point_t pt);

// A private scalar from 32 bytes when 1 <= d <= n - 1 - `top_margin`, else null.
Mpi private_scalar(const Curve &c, const unsigned char bytes[kCoordLen], unsigned top_margin);
// A uniformly random scalar in [1, n - 1 - top_margin], in secure memory.
Mpi random_scalar(const Curve &c, gcry_random_level_t level, unsigned top_margin);

// The curve constants in the byte form that the signer-identity digest hashes.
extern const unsigned char kA[kCoordLen];
extern const unsigned char kB[kCoordLen];
extern const unsigned char kGx[kCoordLen];
extern const unsigned char kGy[kCoordLen];

}  // namespace sm2
}  // namespace velsdk
