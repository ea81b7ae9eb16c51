// The software token's key cryptography: SM2 and RSA round trips, refusals of bad keys and
// tampered ciphertexts, and the conversions between OpenSSL's forms and the token's.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "key_crypto.h"
#include "sm_crypto.h"

namespace softtoken {
namespace {

// The bytes of the string without its terminating zero.
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// n - 1 and n of the SM2 curve, big-endian.
const char kOrder[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

// Beyond the round trip, the 64-byte signature fails for a digest with one flipped bit and for a
// changed byte 40. A 31-byte digest cannot be signed, and 64 bytes of 0x01 are refused as a public
// key.
TEST(Sm2Keys, SignVerifyRoundTripOverAGivenDigest) {
  auto pair = sm2_generate();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->private_key.size(), 32u);
  EXPECT_EQ(sm2_public_of(pair->private_key), pair->public_key);
  const Bytes e = sm3(text("message"));
  auto signature = sm2_sign(pair->private_key, e);
  ASSERT_TRUE(signature);
  ASSERT_EQ(signature->size(), 64u);
  EXPECT_TRUE(sm2_verify(pair->public_key, e, *signature));
  Bytes other = e;
  other[31] ^= 1;
  EXPECT_FALSE(sm2_verify(pair->public_key, other, *signature));
  Bytes bent = *signature;
  bent[40] ^= 1;
  EXPECT_FALSE(sm2_verify(pair->public_key, e, bent));
  EXPECT_FALSE(sm2_sign(pair->private_key, Bytes(31, 1)));
  EXPECT_FALSE(sm2_verify(Bytes(64, 0x01), e, *signature)) << "not a curve point";
}

TEST(Sm2Keys, PrivateKeysOutsideTheRangeAreRefused) {
  // The two other values are made by overwriting the last byte. Zero, kOrder itself and the value
  // named n_minus_1 are refused, n_minus_2 is accepted, and a 31-byte key is refused for its
  // length.
  auto order = from_hex(kOrder);
  ASSERT_TRUE(order);
  Bytes n_minus_1 = *order;
  n_minus_1[31] = 0x22;
  Bytes n_minus_2 = *order;
  n_minus_2[31] = 0x21;
  EXPECT_FALSE(sm2_public_of(Bytes(32, 0)));
  EXPECT_FALSE(sm2_public_of(*order));
  EXPECT_FALSE(sm2_public_of(n_minus_1));
  EXPECT_TRUE(sm2_public_of(n_minus_2));
  EXPECT_FALSE(sm2_public_of(Bytes(31, 1)));
}

TEST(Sm2Keys, EncryptDecryptKeepsLengthsAndLeadingZeros) {
  auto pair = sm2_generate();
  ASSERT_TRUE(pair);
  // Lengths are 1 + i % 40 for i below 24, so 1 to 24 bytes. Each message starts with a zero byte,
  // and C must keep the plaintext's length exactly.
  for (int i = 0; i < 24; ++i) {
    Bytes message(1 + i % 40, static_cast<uint8_t>(i));
    message[0] = 0;  // a leading zero byte of the plaintext survives
    auto cipher = sm2_encrypt(pair->public_key, message);
    ASSERT_TRUE(cipher);
    ASSERT_EQ(cipher->x.size(), 32u);
    ASSERT_EQ(cipher->y.size(), 32u);
    ASSERT_EQ(cipher->c.size(), message.size());
    auto plain = sm2_decrypt(pair->private_key, *cipher);
    ASSERT_TRUE(plain) << i;
    ASSERT_EQ(*plain, message);
  }
  auto cipher = sm2_encrypt(pair->public_key, text("sixteen byte key"));
  ASSERT_TRUE(cipher);
  // A flipped HASH byte, a different private key and an empty plaintext are each refused.
  Sm2Cipher tampered = *cipher;
  tampered.hash[0] ^= 1;
  EXPECT_FALSE(sm2_decrypt(pair->private_key, tampered));
  auto stranger = sm2_generate();
  EXPECT_FALSE(sm2_decrypt(stranger->private_key, *cipher));
  EXPECT_FALSE(sm2_encrypt(pair->public_key, Bytes()));
}

TEST(Sm2Keys, DerFormKeepsCoordinatesWithLeadingZeros) {
  auto pair = sm2_generate();
  ASSERT_TRUE(pair);
  auto cipher = sm2_encrypt(pair->public_key, text("plaintext"));
  ASSERT_TRUE(cipher);
  // This round trip compares only x and c; the shaped case below checks y as well.
  const Bytes der = sm2_cipher_to_der(*cipher);
  auto back = sm2_cipher_from_der(der);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x, cipher->x);
  EXPECT_EQ(back->c, cipher->c);

  // DER integers drop leading zeros and add a zero sign byte before a first byte of 0x80 or more.
  // So x beginning 00 80 and y with 31 leading zeros must both be restored to 32 bytes. The 300
  // bytes of C exceed 255 and need a two-byte length.
  Sm2Cipher shaped = *cipher;
  shaped.x.assign(32, 0);
  shaped.x[1] = 0x80;  // two leading zeros, then a byte that needs a sign octet
  shaped.y.assign(32, 0);
  shaped.y[31] = 7;
  shaped.c.assign(300, 0xAB);  // a two-byte DER length
  back = sm2_cipher_from_der(sm2_cipher_to_der(shaped));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x, shaped.x);
  EXPECT_EQ(back->y, shaped.y);
  EXPECT_EQ(back->c, shaped.c);

  // Truncated, trailing bytes, a 33-byte coordinate, a short C3.
  Bytes cut = der;
  // Each of these four forms must fail to parse: one byte removed, one byte added, a 33-byte x,
  // and a 31-byte HASH.
  cut.pop_back();
  EXPECT_FALSE(sm2_cipher_from_der(cut));
  Bytes longer = der;
  longer.push_back(0);
  EXPECT_FALSE(sm2_cipher_from_der(longer));
  Sm2Cipher wide = *cipher;
  wide.x.insert(wide.x.begin(), 0x01);
  EXPECT_FALSE(sm2_cipher_from_der(sm2_cipher_to_der(wide)));
  Sm2Cipher short_hash = *cipher;
  short_hash.hash.pop_back();
  EXPECT_FALSE(sm2_cipher_from_der(sm2_cipher_to_der(short_hash)));
}

// Z is 32 bytes, is the same for the same key and id, and changes if either of them changes.
TEST(Sm2Keys, ZDependsOnKeyAndId) {
  auto a = sm2_generate();
  auto b = sm2_generate();
  const Bytes id = text(kSm2DefaultId);
  const Bytes za = sm2_z(a->public_key, id);
  ASSERT_EQ(za.size(), 32u);
  EXPECT_EQ(za, sm2_z(a->public_key, id));
  EXPECT_NE(za, sm2_z(b->public_key, id));
  EXPECT_NE(za, sm2_z(a->public_key, text("another id")));
}

TEST(RsaKeys, SignVerifyWrapAndRawOperation) {
  // A 1024-bit public key is 128 bytes plus four. With k = 128, k - 11 is 117, so 118 bytes are
  // one too many to sign.
  auto pair = rsa_generate(1024);
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->public_key.size(), 128u + 4u);
  EXPECT_EQ(rsa_bits(pair->public_key), 1024u);
  EXPECT_EQ(rsa_public_of(pair->private_key), pair->public_key);
  const Bytes data = sm3(text("data"));
  auto signature = rsa_sign(pair->private_key, data);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(rsa_verify(pair->public_key, data, *signature));
  Bytes other = data;
  other[0] ^= 1;
  EXPECT_FALSE(rsa_verify(pair->public_key, other, *signature));
  EXPECT_FALSE(rsa_sign(pair->private_key, Bytes(118, 1))) << "at most k - 11 bytes";

  // The raw public operation opens the signature into its PKCS#1 type-1 block.
  auto block = rsa_public_raw(pair->public_key, *signature);
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)[0], 0x00);
  EXPECT_EQ((*block)[1], 0x01);
  EXPECT_EQ(Bytes(block->end() - 32, block->end()), data);
  // 127 bytes, one short of the modulus length, are refused.
  EXPECT_FALSE(rsa_public_raw(pair->public_key, Bytes(127, 1)));

  const Bytes key = text("0123456789abcdef");
  auto wrapped = rsa_encrypt(pair->public_key, key);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(rsa_decrypt(pair->private_key, *wrapped), key);
  // Generation refuses 512 bits.
  EXPECT_FALSE(rsa_generate(512));
}

TEST(RsaKeys, PrivateKeyFromItsComponents) {
  auto pair = rsa_generate(1024);
  ASSERT_TRUE(pair);
  // Reads each component of the generated DER key into RsaComponents.
  const unsigned char* p = pair->private_key.data();
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(pair->private_key.size()));
  ASSERT_NE(key, nullptr);
  RsaComponents c;
  const std::pair<const char*, Bytes*> fields[] = {
      {OSSL_PKEY_PARAM_RSA_N, &c.n},          {OSSL_PKEY_PARAM_RSA_E, &c.e},
      {OSSL_PKEY_PARAM_RSA_D, &c.d},          {OSSL_PKEY_PARAM_RSA_FACTOR1, &c.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, &c.q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &c.dp},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &c.dq}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &c.qinv}};
  for (const auto& field : fields) {
    BIGNUM* v = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, field.first, &v), 1);
    // Each field is one byte longer than its number, with a zero first, to show that
    // rsa_private_from accepts a leading zero.
    field.second->assign(static_cast<size_t>(BN_num_bytes(v)) + 1, 0);  // a leading zero is accepted
    BN_bn2bin(v, field.second->data() + 1);
    BN_free(v);
  }
  EVP_PKEY_free(key);
  auto rebuilt = rsa_private_from(c);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rsa_public_of(*rebuilt), pair->public_key);
  // Flipping one bit of d's last byte makes the parts inconsistent, so the rebuild must fail.
  c.d[c.d.size() - 1] ^= 2;
  EXPECT_FALSE(rsa_private_from(c)) << "inconsistent parts";
}

}  // namespace
}  // namespace softtoken
