// SM2 signatures over a ready-made e (the caller has hashed Z and the message), on libgcrypt's
// point arithmetic: the per-signature nonce comes from the strong random level and the digest is
// read as one big-endian integer whatever its length.
#include <cstdlib>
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

constexpr int kBadArguments = 1;
constexpr int kFailed = 2;

// e reduced modulo n.
Mpi digest_scalar(const Curve &c, const unsigned char *dgst, std::size_t len) {
  Mpi e = mpi_from_bytes(dgst, len, false);
  if (e) gcry_mpi_mod(e.get(), e.get(), c.n());
  return e;
}

int sign(const unsigned char *prikey, const unsigned char *dgst, uint32_t dgstlen, unsigned char **sig,
         uint32_t *siglen) {
  if (!crypto_ready()) return kFailed;
  Curve c;
  if (!c.ok()) return kFailed;
  // d = n - 1 has no inverse of 1 + d, so it is not a signing key.
  Mpi d = private_scalar(c, prikey, 1);
  Mpi e = digest_scalar(c, dgst, dgstlen);
  Mpi r = new_mpi(), s(gcry_mpi_snew(256)), t(gcry_mpi_snew(256)), x1 = new_mpi();
  if (!d || !e || !r || !s || !t || !x1) return kFailed;

  bool found = false;
  for (int attempt = 0; attempt < 16 && !found; ++attempt) {
    Mpi k = random_scalar(c, GCRY_STRONG_RANDOM, 0);
    if (!k) return kFailed;
    Point kg = multiply_secret(c, k.get(), c.g());
    if (!kg || gcry_mpi_ec_get_affine(x1.get(), nullptr, kg.get(), c.ctx()) != 0) return kFailed;
    gcry_mpi_addm(r.get(), e.get(), x1.get(), c.n());  // r = (e + x1) mod n
    gcry_mpi_add(t.get(), r.get(), k.get());
    if (gcry_mpi_cmp_ui(r.get(), 0) == 0 || gcry_mpi_cmp(t.get(), c.n()) == 0) continue;
    gcry_mpi_add_ui(s.get(), d.get(), 1);  // s = (1 + d)^-1 (k - r d) mod n
    if (!gcry_mpi_invm(s.get(), s.get(), c.n())) return kFailed;
    gcry_mpi_mulm(t.get(), r.get(), d.get(), c.n());
    gcry_mpi_subm(t.get(), k.get(), t.get(), c.n());
    gcry_mpi_mulm(s.get(), s.get(), t.get(), c.n());
    found = gcry_mpi_cmp_ui(s.get(), 0) != 0;
  }
  unsigned char rb[32], sb[32];
  if (!found || !mpi_to_fixed(r.get(), rb) || !mpi_to_fixed(s.get(), sb)) return kFailed;

  const std::vector<unsigned char> der = encode_signature(rb, sb);
  unsigned char *buf = static_cast<unsigned char *>(std::malloc(der.size()));
  if (!buf) return kFailed;
  std::memcpy(buf, der.data(), der.size());
  *sig = buf;
  *siglen = static_cast<uint32_t>(der.size());
  return 0;
}

// 1 <= v <= n - 1.
bool in_signature_range(const Curve &c, gcry_mpi_t v) {
  return gcry_mpi_cmp_ui(v, 1) >= 0 && gcry_mpi_cmp(v, c.n()) < 0;
}

int verify(const unsigned char *pubkey, const unsigned char *dgst, int32_t dgstlen, const unsigned char *sig,
           uint32_t siglen) {
  unsigned char rb[32], sb[32];
  if (!decode_signature(sig, siglen, rb, sb)) return kFailed;
  if (!crypto_ready()) return kFailed;
  Curve c;
  if (!c.ok()) return kFailed;
  Point pub = point_from_raw(c, pubkey);
  Mpi r = mpi_from_bytes(rb, 32, false);
  Mpi s = mpi_from_bytes(sb, 32, false);
  Mpi e = digest_scalar(c, dgst, static_cast<std::size_t>(dgstlen));
  Mpi t = new_mpi(), x1 = new_mpi();
  if (!pub || !r || !s || !e || !t || !x1) return kFailed;
  if (!in_signature_range(c, r.get()) || !in_signature_range(c, s.get())) return kFailed;

  gcry_mpi_addm(t.get(), r.get(), s.get(), c.n());  // t = (r + s) mod n, non-zero
  if (gcry_mpi_cmp_ui(t.get(), 0) == 0) return kFailed;
  Point sg = multiply(c, s.get(), c.g());
  Point tp = multiply(c, t.get(), pub.get());
  Point sum = new_point();
  if (!sg || !tp || !sum) return kFailed;
  gcry_mpi_ec_add(sum.get(), sg.get(), tp.get(), c.ctx());
  if (gcry_mpi_ec_get_affine(x1.get(), nullptr, sum.get(), c.ctx()) != 0) return kFailed;
  gcry_mpi_addm(t.get(), e.get(), x1.get(), c.n());  // R = (e + x1) mod n must equal r
  return gcry_mpi_cmp(t.get(), r.get()) == 0 ? 0 : kFailed;
}

}  // namespace

extern "C" VEL_EXPORT int VEL_GMSSL_SM2Sign(const unsigned char *prikey, const unsigned char *dgst, uint32_t dgstlen,
                                            unsigned char **sig, uint32_t *siglen) {
  if (!prikey || !dgst || dgstlen == 0 || !sig || !siglen) return kBadArguments;
  return guarded(kFailed, [&] { return sign(prikey, dgst, dgstlen, sig, siglen); });
}

extern "C" VEL_EXPORT int VEL_GMSSL_SM2Verify(const unsigned char *pubkey, const unsigned char *dgst, int32_t dgstlen,
                                              const unsigned char *sig, uint32_t siglen) {
  if (!pubkey || !dgst || dgstlen <= 0 || !sig || siglen == 0) return kBadArguments;
  return guarded(kFailed, [&] { return verify(pubkey, dgst, dgstlen, sig, siglen); });
}
