// The SDK end to end: libVelSKF.so loaded by file name through the binding, against the software
// token (run under `softtoken run` with one freshly initialised token). The container is made
// ready here through the token library itself: a signing key pair generated on the token and an
// encryption key pair imported into it. Then: sign on the token and verify in software, unwrap on
// the token, and the token's SM2 preprocessing against the software one.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>

#include "envelope_test_util.h"
#include "skf.h"

using envtest::Bytes;

namespace {

char kApp[] = "VelApp";
char kPin[] = "12345678";
char kContainer[] = "SDK-E2E";

// SM4-ECB of whole blocks (OpenSSL), for the enveloped private key.
Bytes sm4_ecb(const Bytes &key, const Bytes &data) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(data.size() + 16);
  int n = 0, m = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m) != 1)
    return Bytes();
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

Bytes raw_key(const ECCPUBLICKEYBLOB &blob) {
  Bytes k(64);
  std::memcpy(&k[0], blob.XCoordinate + 32, 32);
  std::memcpy(&k[32], blob.YCoordinate + 32, 32);
  return k;
}

class SdkOnToken : public ::testing::Test {
 protected:
  // One container with a generated signing pair and an imported encryption pair, made once.
  static void SetUpTestSuite() {
    char list[512];
    ULONG size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SKF_ConnectDev(list, &dev), SAR_OK);
    HAPPLICATION app = nullptr;
    ASSERT_EQ(SKF_OpenApplication(dev, kApp, &app), SAR_OK);
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, kPin, &retries), SAR_OK);
    // The handle opens the first container the application lists: the keys go there (a new
    // container only when there is none).
    char containers[512] = {};
    size = sizeof containers;
    ASSERT_EQ(SKF_EnumContainer(app, containers, &size), SAR_OK);
    HCONTAINER con = nullptr;
    if (containers[0]) {
      ASSERT_EQ(SKF_OpenContainer(app, containers, &con), SAR_OK);
    } else {
      ASSERT_EQ(SKF_CreateContainer(app, kContainer, &con), SAR_OK);
    }
    ECCPUBLICKEYBLOB sign_pub = {};
    ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &sign_pub), SAR_OK);

    // The encryption pair: its private key under a session key that is wrapped to the signing key.
    VEL_GMSSL_SM2Genkey(enc_pri_, enc_pub_);
    const Bytes session = envtest::random_bytes(16);
    Bytes padded(64, 0);
    std::memcpy(&padded[32], enc_pri_, 32);
    const Bytes encrypted = sm4_ecb(session, padded);
    ASSERT_EQ(encrypted.size(), 64u);
    unsigned char der[512];
    uint32_t der_len = sizeof der;
    const Bytes sign_raw = raw_key(sign_pub);
    ASSERT_EQ(VEL_GMSSL_SM2Encrypt(sign_raw.data(), session.data(), 16, der, &der_len), 0);
    ECCCIPHERBLOB *wrapped = nullptr;
    uint32_t wrapped_len = 0;
    ASSERT_EQ(VEL_GMSSL_d2i_ECCCIPHERBLOB(&wrapped, &wrapped_len, der, static_cast<int32_t>(der_len)), 0);
    std::unique_ptr<unsigned char[]> storage(new unsigned char[sizeof(ENVELOPEDKEYBLOB) + 64]());
    auto *env = reinterpret_cast<ENVELOPEDKEYBLOB *>(storage.get());
    env->Version = 1;
    env->ulSymmAlgID = SGD_SM4_ECB;
    env->ulBits = 256;
    std::memcpy(env->cbEncryptedPriKey, encrypted.data(), 64);
    ECCPUBLICKEYBLOB *enc_blob = nullptr;
    ASSERT_EQ(VEL_SM2_PubKey2ECCPUBLICKEYBLOB(enc_pub_, &enc_blob), 0);
    env->PubKey = *enc_blob;
    VEL_GMSSL_Free(enc_blob);
    std::memcpy(&env->ECCCipherBlob, wrapped, wrapped_len);
    VEL_GMSSL_Free(wrapped);
    ASSERT_EQ(SKF_ImportECCKeyPair(con, env), SAR_OK);
    EXPECT_EQ(SKF_CloseContainer(con), SAR_OK);
    EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(dev), SAR_OK);
    std::memcpy(sign_pub_, sign_raw.data(), 64);
  }

  void SetUp() override {
    ASSERT_EQ(VEL_SKF_GetHandle(VEL_SKF_LIBRARY, &token_), SAR_OK);
    ULONG retries = 0;
    ASSERT_EQ(VEL_SKF_VerifyPIN(token_, kPin, &retries), SAR_OK);
  }
  void TearDown() override { VEL_SKF_FreeHandle(&token_); }

  static unsigned char sign_pub_[64], enc_pri_[32], enc_pub_[64];
  TokenHandle *token_ = nullptr;
  envtest::Paths paths_{"sdk-token"};
};

unsigned char SdkOnToken::sign_pub_[64], SdkOnToken::enc_pri_[32], SdkOnToken::enc_pub_[64];

TEST_F(SdkOnToken, HandleHoldsTheContainersKeys) {
  for (BOOL sign : {TRUE, FALSE}) {
    ECCPUBLICKEYBLOB blob = {};
    ULONG len = sizeof blob;
    ASSERT_EQ(VEL_SKF_ExportPublicKey(token_, sign, reinterpret_cast<BYTE *>(&blob), &len), SAR_OK);
    EXPECT_EQ(raw_key(blob), Bytes(sign ? sign_pub_ : enc_pub_, (sign ? sign_pub_ : enc_pub_) + 64));
  }
  ULONG retries = 0;
  EXPECT_EQ(VEL_SKF_VerifyPIN(token_, "00000000", &retries), SAR_PIN_INCORRECT);
  EXPECT_EQ(retries, 9u);
  EXPECT_EQ(VEL_SKF_VerifyPIN(token_, kPin, &retries), SAR_OK);
}

TEST_F(SdkOnToken, SignedOnTheTokenVerifiedInSoftwareUnwrappedOnTheToken) {
  unsigned char other_pri[32], other_pub[64];
  VEL_GMSSL_SM2Genkey(other_pri, other_pub);
  const Bytes plain = envtest::random_bytes(70000);
  const std::string in = paths_("plain"), env = paths_("env"), out = paths_("out");
  envtest::write_file(in, plain);
  Bytes key;
  ASSERT_EQ(envtest::write_envelope(token_, 3, {other_pub, enc_pub_}, in, env, &key), 0);
  // In software only: the session key and the signer's key.
  EXPECT_EQ(envtest::read_envelope(nullptr, sign_pub_, env, out, &key), 0);
  EXPECT_EQ(envtest::read_file(out), plain);
  // The token unwraps the second entry.
  EXPECT_EQ(envtest::read_envelope(token_, sign_pub_, env, out, nullptr), 0);
  EXPECT_EQ(envtest::read_file(out), plain);
}

TEST_F(SdkOnToken, TokenPreprocessingMatchesSoftware) {
  ECCPUBLICKEYBLOB *blob = nullptr;
  ASSERT_EQ(VEL_SM2_PubKey2ECCPUBLICKEYBLOB(sign_pub_, &blob), 0);
  BYTE id[] = "1234567812345678";
  const Bytes data = envtest::random_bytes(9000);
  unsigned char expected[32];
  uint32_t expected_len = 32;
  ASSERT_EQ(VEL_GMSSL_SM2_Sign_preprocess(id, 16, data.data(), 9000, expected, &expected_len, sign_pub_), 0);
  BYTE digest[32] = {};
  ULONG len = sizeof digest;
  ASSERT_EQ(VEL_SKF_ECC_Sign_preprocess(token_, id, 16, const_cast<BYTE *>(data.data()), 9000, digest, &len, blob),
            SAR_OK);
  EXPECT_EQ(Bytes(digest, digest + 32), Bytes(expected, expected + 32));

  const std::string file = paths_("data");
  envtest::write_file(file, data);
  std::memset(digest, 0, sizeof digest);
  len = sizeof digest;
  ASSERT_EQ(VEL_SKF_ECC_Signfile_preprocess(token_, id, 16, file.c_str(), digest, &len, blob), SAR_OK);
  EXPECT_EQ(Bytes(digest, digest + 32), Bytes(expected, expected + 32));
  VEL_GMSSL_Free(blob);
}

}  // namespace
