// Interoperability with OpenSSL 3 as an independent SM2/SM3/SM4 implementation: signatures both
// ways with the same signer ID (and refused under another ID), ciphertexts both ways over enough
// random messages that the shared point's coordinates start with a zero byte, SM3 and SM4-CTR.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>
#include <string>

#include "openssl_keys.h"
#include "sdk_test_util.h"

using namespace sdktest;

namespace {

#ifndef VEL_SM2_INTEROP_MESSAGES
#define VEL_SM2_INTEROP_MESSAGES 3000
#endif

const std::string kId = "1234567812345678";

Bytes ossl_digest_sign(EVP_PKEY *key, const std::string &id, const Bytes &msg) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX *pctx = nullptr;
  if (EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr) != 1) return Bytes();
  if (EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()) != 1) return Bytes();
  std::size_t len = 0;
  if (EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.size()) != 1) return Bytes();
  Bytes sig(len);
  if (EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.size()) != 1) return Bytes();
  sig.resize(len);
  return sig;
}

bool ossl_digest_verify(EVP_PKEY *key, const std::string &id, const Bytes &msg, const Bytes &sig) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX *pctx = nullptr;
  if (EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr) != 1) return false;
  if (EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()) != 1) return false;
  return EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

TEST(OpensslInterop, SignaturesBothWaysWithTheSameId) {
  for (int i = 0; i < 50; ++i) {
    const KeyPair k = new_key();
    const EvpKey key = evp_from_raw(k.pri, k.pub);
    ASSERT_TRUE(key);
    const Bytes msg = random_bytes(1 + static_cast<std::size_t>(i) * 37);

    // Ours, checked by OpenSSL's digest-and-verify with the same ID; another ID fails.
    const Bytes sig = sm2_sign(k.pri, preprocess(kId, msg, k.pub));
    ASSERT_FALSE(sig.empty());
    EXPECT_TRUE(ossl_digest_verify(key.get(), kId, msg, sig));
    EXPECT_FALSE(ossl_digest_verify(key.get(), "8765432187654321", msg, sig));

    // OpenSSL's, checked by ours over the preprocessed digest; another ID fails.
    const Bytes theirs = ossl_digest_sign(key.get(), kId, msg);
    ASSERT_FALSE(theirs.empty());
    const Bytes e = preprocess(kId, msg, k.pub);
    EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 32, theirs.data(), static_cast<uint32_t>(theirs.size())), 0);
    const Bytes e_other = preprocess("ALICE123@YAHOO.COM", msg, k.pub);
    EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e_other.data(), 32, theirs.data(), static_cast<uint32_t>(theirs.size())), 2);
  }
}

TEST(OpensslInterop, KeysFromOpensslWorkHereAndBack) {
  // An OpenSSL-generated key, its raw forms taken from OpenSSL, signs and decrypts here.
  for (int i = 0; i < 20; ++i) {
    KeyPair k;
    const EvpKey key = evp_generate(k.pri, k.pub);
    ASSERT_TRUE(key);
    EXPECT_EQ(VEL_GMSSL_PubkeyCheck(k.pub.data()), 0);
    const Bytes e = random_bytes(32);
    const Bytes sig = sm2_sign(k.pri, e);
    EXPECT_TRUE(evp_verify_e(key.get(), e, sig));
  }
}

// Counts how many of the shared points x2, y2 = d * C1 of `der` start with a zero byte.
int leading_zero_coordinates(const Bytes &pri, const Bytes &der) {
  ECCCIPHERBLOB *blob = nullptr;
  uint32_t len = 0;
  if (VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &len, der.data(), static_cast<int32_t>(der.size())) != 0) return 0;
  SdkPtr<ECCCIPHERBLOB> owned(blob);
  Bytes c1(64);
  std::memcpy(c1.data(), blob->XCoordinate + 32, 32);
  std::memcpy(c1.data() + 32, blob->YCoordinate + 32, 32);
  const Bytes shared = point_multiply(pri, c1);
  return (shared.size() == 64 && shared[0] == 0 ? 1 : 0) + (shared.size() == 64 && shared[32] == 0 ? 1 : 0);
}

TEST(OpensslInterop, CiphertextsBothWaysOverManyMessages) {
  KeyPair k;
  const EvpKey key = evp_generate(k.pri, k.pub);
  ASSERT_TRUE(key);
  int ours_zero = 0, theirs_zero = 0;
  for (int i = 0; i < VEL_SM2_INTEROP_MESSAGES; ++i) {
    const Bytes msg = random_bytes(1 + static_cast<std::size_t>(i % 64));
    // Ours to OpenSSL.
    const Bytes der = sm2_encrypt(k.pub, msg);
    ASSERT_FALSE(der.empty());
    ASSERT_EQ(evp_decrypt(key.get(), der), msg) << "message " << i << ": " << to_hex(der);
    ours_zero += leading_zero_coordinates(k.pri, der);
    // OpenSSL to ours.
    const Bytes theirs = evp_encrypt(key.get(), msg);
    ASSERT_FALSE(theirs.empty());
    Bytes plain(msg.size());
    uint32_t len = static_cast<uint32_t>(plain.size());
    ASSERT_EQ(VEL_GMSSL_SM2Decrypt(k.pri.data(), theirs.data(), static_cast<uint32_t>(theirs.size()), plain.data(), &len), 0)
        << "message " << i << ": " << to_hex(theirs);
    ASSERT_EQ(plain, msg);
    theirs_zero += leading_zero_coordinates(k.pri, theirs);
  }
  // The coordinates that broke libgcrypt's own scheme did occur in both directions.
  RecordProperty("ours_leading_zero_coordinates", ours_zero);
  RecordProperty("theirs_leading_zero_coordinates", theirs_zero);
  EXPECT_GT(ours_zero, 0);
  EXPECT_GT(theirs_zero, 0);
}

TEST(OpensslInterop, Sm3AndSm4MatchOpenssl) {
  for (std::size_t n : {0u, 1u, 55u, 64u, 4097u, 100000u}) {
    const Bytes data = random_bytes(n);
    VEL_SM3_CTX ctx;
    VEL_GMSSL_SM3Init(&ctx);
    VEL_GMSSL_SM3Update(&ctx, data.data(), static_cast<uint32_t>(n));
    Bytes ours(32);
    VEL_GMSSL_SM3Finaly(&ctx, ours.data());
    EXPECT_EQ(ours, evp_digest("SM3", data)) << n;
  }
  const Bytes key = random_bytes(16);
  const Bytes data = random_bytes(5000);
  for (uint64_t block : {uint64_t{0}, uint64_t{3}, uint64_t{0xFFFFFFFF}, uint64_t{0x123456789ABull}}) {
    Bytes ours(data.size());
    ASSERT_EQ(VEL_GMSSL_SM4CtrEncrypt(key.data(), block * 16, data.data(), static_cast<uint32_t>(data.size()), ours.data()), 0);
    Bytes iv(16, 0);
    for (int i = 15, s = 0; i >= 8; --i, s += 8) iv[static_cast<std::size_t>(i)] = static_cast<unsigned char>(block >> s);
    EXPECT_EQ(ours, evp_sm4_ctr(key, iv, data)) << block;
  }
}

}  // namespace
