#include "sm2_curve.h"

#include <cstring>

namespace velsdk {
namespace sm2 {

const unsigned char kA[kCoordLen] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
const unsigned char kB[kCoordLen] = {
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};
const unsigned char kGx[kCoordLen] = {
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
const unsigned char kGy[kCoordLen] = {
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

Curve::Curve() {
  gcry_ctx_t raw = nullptr;
  if (gcry_mpi_ec_new(&raw, nullptr, "sm2p256v1") != 0) return;
  ctx_.reset(raw);
  n_.reset(gcry_mpi_ec_get_mpi("n", raw, 1));
  p_.reset(gcry_mpi_ec_get_mpi("p", raw, 1));
  g_.reset(gcry_mpi_ec_get_point("g", raw, 1));
}

Mpi mpi_from_bytes(const unsigned char *bytes, std::size_t len, bool secret) {
  gcry_mpi_t a = nullptr;
  if (!secret) {
    if (gcry_mpi_scan(&a, GCRYMPI_FMT_USG, bytes, len, nullptr) != 0) return Mpi();
    return Mpi(a);
  }
  // libgcrypt makes the scanned number secure only when the bytes it reads are in secure memory,
  // which depends on the host having left the secure pool on; converting afterwards
  // (gcry_mpi_set_flag) aborts on a zero value. So the value is added into a number made secure
  // from the start (an addition keeps the target's flag, an assignment would copy the source's):
  // the point multiplication then always takes its constant-time path.
  unsigned char *staged = static_cast<unsigned char *>(gcry_malloc_secure(len ? len : 1));
  if (!staged) return Mpi();
  std::memcpy(staged, bytes, len);
  const gcry_error_t err = gcry_mpi_scan(&a, GCRYMPI_FMT_USG, staged, len, nullptr);
  wipe(staged, len);
  gcry_free(staged);
  if (err) return Mpi();
  Mpi scanned(a);
  Mpi secure(gcry_mpi_snew(static_cast<unsigned>(len * 8)));
  if (!secure) return Mpi();
  gcry_mpi_add_ui(secure.get(), scanned.get(), 0);
  return secure;
}

bool mpi_to_fixed(gcry_mpi_t a, unsigned char out[kCoordLen]) {
  unsigned char buf[kCoordLen];
  std::size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &written, a) != 0 || written > kCoordLen) return false;
  std::memset(out, 0, kCoordLen - written);
  std::memcpy(out + (kCoordLen - written), buf, written);
  wipe(buf, sizeof buf);
  return true;
}

Point point_from_coords(const Curve &c, const unsigned char x[kCoordLen], const unsigned char y[kCoordLen],
                        bool check_order) {
  Mpi mx = mpi_from_bytes(x, kCoordLen, false);
  Mpi my = mpi_from_bytes(y, kCoordLen, false);
  if (!mx || !my) return Point();
  if (gcry_mpi_cmp(mx.get(), c.p()) >= 0 || gcry_mpi_cmp(my.get(), c.p()) >= 0) return Point();
  Point pt(gcry_mpi_point_set(nullptr, mx.get(), my.get(), GCRYMPI_CONST_ONE));
  if (!pt || !gcry_mpi_ec_curve_point(pt.get(), c.ctx())) return Point();
  if (check_order) {
    Point nq = multiply(c, c.n(), pt.get());
    Mpi ax = new_mpi();
    if (!nq || !ax || gcry_mpi_ec_get_affine(ax.get(), nullptr, nq.get(), c.ctx()) == 0) return Point();
  }
  return pt;
}

bool point_to_raw(const Curve &c, gcry_mpi_point_t pt, unsigned char raw[kRawPubLen]) {
  Mpi x = new_mpi();
  Mpi y = new_mpi();
  if (!x || !y || gcry_mpi_ec_get_affine(x.get(), y.get(), pt, c.ctx()) != 0) return false;
  return mpi_to_fixed(x.get(), raw) && mpi_to_fixed(y.get(), raw + kCoordLen);
}

Point multiply(const Curve &c, gcry_mpi_t k, gcry_mpi_point_t pt) {
  Point r = new_point();
  if (r) gcry_mpi_ec_mul(r.get(), k, pt, c.ctx());
  return r;
}

Mpi fixed_length_scalar(const Curve &c, gcry_mpi_t k) {
  // n lies between 2^255 and 2^256, so for 0 <= k < n one of k + n and k + 2n has exactly
  // kFixedScalarBits bits: k + n when it reaches 2^256, else k + 2n. Both multiply like k.
  Mpi fixed(gcry_mpi_snew(kFixedScalarBits + 64));
  Mpi extra(gcry_mpi_snew(kFixedScalarBits + 64));
  if (!fixed || !extra) return Mpi();
  gcry_mpi_add(fixed.get(), k, c.n());
  const unsigned short_of_bits = 1u - static_cast<unsigned>(gcry_mpi_test_bit(fixed.get(), kFixedScalarBits - 1) != 0);
  gcry_mpi_mul_ui(extra.get(), c.n(), short_of_bits);  // n or 0, without a branch on the secret
  gcry_mpi_add(fixed.get(), fixed.get(), extra.get());
  return fixed;
}

Point multiply_secret(const Curve &c, gcry_mpi_t k, gcry_mpi_point_t pt) {
  Mpi fixed = fixed_length_scalar(c, k);
  if (!fixed) return Point();
  return multiply(c, fixed.get(), pt);
}

namespace {

bool scalar_in_range(const Curve &c, gcry_mpi_t d, unsigned top_margin) {
  if (gcry_mpi_cmp_ui(d, 1) < 0) return false;
  Mpi limit = new_mpi();  // n - top_margin: d must stay below it
  if (!limit) return false;
  gcry_mpi_sub_ui(limit.get(), c.n(), top_margin);
  return gcry_mpi_cmp(d, limit.get()) < 0;
}

}  // namespace

Mpi private_scalar(const Curve &c, const unsigned char bytes[kCoordLen], unsigned top_margin) {
  Mpi d = mpi_from_bytes(bytes, kCoordLen, true);
  if (!d || !scalar_in_range(c, d.get(), top_margin)) return Mpi();
  return d;
}

Mpi random_scalar(const Curve &c, gcry_random_level_t level, unsigned top_margin) {
  unsigned char *bytes = static_cast<unsigned char *>(gcry_malloc_secure(kCoordLen));
  if (!bytes) return Mpi();
  Mpi k;
  // Rejection sampling keeps the scalar uniform; n is close to 2^256, so a retry is rare.
  for (int attempt = 0; attempt < 64 && !k; ++attempt) {
    gcry_randomize(bytes, kCoordLen, level);
    k = mpi_from_bytes(bytes, kCoordLen, true);
    if (k && !scalar_in_range(c, k.get(), top_margin)) k.reset();
  }
  wipe(bytes, kCoordLen);
  gcry_free(bytes);
  return k;
}

}  // namespace sm2
}  // namespace velsdk
