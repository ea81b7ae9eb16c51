/*
 * Wraps OpenSSL 3 so the SDK tests have an independent SM2, SM3 and SM4 reference. Keys move
 * between the SDK's raw forms (a 32-byte big-endian scalar and 64-byte X||Y) and EVP_PKEY by
 * adding or stripping the 0x04 uncompressed-point prefix. Each helper creates and frees its own
 * OpenSSL objects and reports failure through an empty key, an empty vector, false or a fixed
 * marker rather than exceptions. EVP_PKEY_CTX objects are held in PkeyCtx, so every return path
 * frees them.
 */
#include "openssl_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdio>

namespace sdktest {
namespace {

struct CtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

}  // namespace

EvpKey evp_from_raw(const Bytes &pri, const Bytes &pub) {
  // The 0x04 prefix turns the 64-byte X||Y into the 65-byte uncompressed octet string OpenSSL
  // expects as the public key.
  Bytes pub65{0x04};
  pub65.insert(pub65.end(), pub.begin(), pub.end());
  // BN_bin2bn reads big-endian, so leading zero bytes of the scalar only make the number smaller.
  BIGNUM *d = BN_bin2bn(pri.data(), static_cast<int>(pri.size()), nullptr);
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub65.data(), pub65.size());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  // Both halves are given with EVP_PKEY_KEYPAIR, so the resulting key can decrypt and sign as well
  // as encrypt and verify.
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY *key = nullptr;
  // If the context or import fails, key stays null and the returned EvpKey is empty, which callers
  // test with ASSERT_TRUE.
  if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1) EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(d);
  return EvpKey(key);
}

EvpKey evp_generate(Bytes &pri, Bytes &pub) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY *key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1) return EvpKey();
  EvpKey owned(key);
  BIGNUM *d = nullptr;
  unsigned char q[65];
  std::size_t qlen = 0;
  // pri is zeroed at 32 bytes so BN_bn2binpad can left-pad a short scalar. A scalar below 2^248,
  // for example, gets a leading zero byte, which keeps the SDK's fixed form.
  pri.assign(32, 0);
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1 ||
      BN_bn2binpad(d, pri.data(), 32) != 32 ||
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, q, sizeof q, &qlen) != 1 || qlen != 65) {
    BN_free(d);
    return EvpKey();
  }
  BN_free(d);
  // Drops the 0x04 prefix to give the SDK's 64-byte raw public key.
  pub.assign(q + 1, q + 65);
  return owned;
}

// The 32-byte e is passed straight to EVP_PKEY_verify as the digest, so no ID or Z hashing happens
// on this path. This matches sm2_sign, which also signs a given e.
bool evp_verify_e(EVP_PKEY *key, const Bytes &e, const Bytes &sig) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), e.data(), e.size()) == 1;
}

// This is a two-call pattern: a null output buffer first asks for the size, then the second call
// writes the data and sets the real length, which resize applies.
Bytes evp_encrypt(EVP_PKEY *key, const Bytes &msg) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, msg.data(), msg.size()) != 1)
    return Bytes();
  Bytes out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()) != 1) return Bytes();
  out.resize(len);
  return out;
}

// On failure this returns the two-byte marker {0xDE, 0xAD} instead of an empty vector, so an
// equality check against the expected plaintext fails and prints that value.
Bytes evp_decrypt(EVP_PKEY *key, const Bytes &der) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1)
    return Bytes{0xDE, 0xAD};
  Bytes out(len);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, der.data(), der.size()) != 1) return Bytes{0xDE, 0xAD};
  out.resize(len);
  return out;
}

// With a null first scalar, EC_POINT_mul computes only k * p. The product is read back
// uncompressed and its prefix byte stripped.
Bytes point_multiply(const Bytes &d, const Bytes &point) {
  EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT *p = EC_POINT_new(group);
  EC_POINT *r = EC_POINT_new(group);
  BIGNUM *k = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
  Bytes in{0x04};
  in.insert(in.end(), point.begin(), point.end());
  Bytes out;
  unsigned char buf[65];
  if (EC_POINT_oct2point(group, p, in.data(), in.size(), nullptr) == 1 &&
      EC_POINT_mul(group, r, nullptr, p, k, nullptr) == 1 &&
      EC_POINT_point2oct(group, r, POINT_CONVERSION_UNCOMPRESSED, buf, sizeof buf, nullptr) == 65)
    out.assign(buf + 1, buf + 65);
  // Every object is freed on every path; these free functions accept null.
  BN_free(k);
  EC_POINT_free(r);
  EC_POINT_free(p);
  EC_GROUP_free(group);
  return out;
}

Bytes evp_digest(const char *name, const Bytes &data) {
  EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
  // out is sized for the largest digest and then cut to len. On any failure len is 0, so the
  // result is empty rather than partial.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (!md || EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) len = 0;
  EVP_MD_free(md);
  out.resize(len);
  return out;
}

// CTR mode has no padding and no Final call is made, so the output is cut to what EncryptUpdate
// reports; the 16 extra bytes are only headroom.
Bytes evp_sm4_ctr(const Bytes &key, const Bytes &iv, const Bytes &data) {
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int len = 0;
  if (!cipher || !ctx || EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) != 1)
    len = 0;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

bool write_pem_files(EVP_PKEY *key, const std::string &private_path, const std::string &public_path) {
  std::FILE *f = std::fopen(private_path.c_str(), "w");
  if (!f) return false;
  // The key is written unencrypted (no cipher, no passphrase), so the openssl commands read it
  // without a prompt.
  const bool priv = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  f = std::fopen(public_path.c_str(), "w");
  // If the second file cannot be opened, the private key file stays written and the result is
  // false.
  if (!f) return false;
  const bool pub = PEM_write_PUBKEY(f, key) == 1;
  std::fclose(f);
  return priv && pub;
}

}  // namespace sdktest
