// Hostile DER and blobs: every malformed or truncated input gets the function's error code and
// nothing is read outside the input (inputs live in exactly sized heap buffers, so the
// AddressSanitizer build sees any over-read).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk_test_util.h"

using namespace sdktest;

namespace {

// Builds a DER element with the given tag and a minimal length.
Bytes tlv(unsigned char tag, const Bytes &body) {
  // Uses the shortest DER length form. A 200-byte body gets 0x81 0xC8 and a 300-byte body gets
  // 0x82 0x01 0x2C. Only bodies under 65536 bytes are encoded correctly.
  Bytes out{tag};
  const std::size_t n = body.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The wrappers use the DER tags for INTEGER (0x02), OCTET STRING (0x04) and SEQUENCE (0x30).
Bytes integer(const Bytes &content) { return tlv(0x02, content); }
Bytes octets(const Bytes &content) { return tlv(0x04, content); }
Bytes seq(const Bytes &content) { return tlv(0x30, content); }

const Bytes kX = from_hex("32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7");
// The leading zero keeps this INTEGER positive, because the first value byte has its top bit set;
// kX starts below 0x80 and needs no pad.
const Bytes kY = cat({Bytes{0}, from_hex("bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0")});

// Only the decoder's status is returned; the blob is freed after each call so no case carries it
// into the next.
int d2i_cipher(const Bytes &der) {
  ECCCIPHERBLOB *blob = nullptr;
  uint32_t len = 0;
  const int rc = VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &len, der.data(), static_cast<int32_t>(der.size()));
  VEL_GMSSL_Free(blob);
  return rc;
}
int d2i_signature(const Bytes &der) {
  ECCSIGNATUREBLOB *blob = nullptr;
  const int rc = VEL_GMSSL_d2i_ECCSIGNATUREBLOB(&blob, der.data(), static_cast<uint32_t>(der.size()));
  VEL_GMSSL_Free(blob);
  return rc;
}

struct DerCase {
  const char *name;
  Bytes der;
};

TEST(MalformedDer, CiphertextStructuresAreRefused) {
  const Bytes hash(32, 0x11), c2(16, 0x22);
  // The body is 34 + 35 + 34 + 18 = 121 bytes, below 0x80, so the sequence has a short-form length
  // and good is 123 bytes. The ASSERT makes sure each refusal below comes from its mutation, not
  // from a broken baseline.
  const Bytes good = seq(cat({integer(kX), integer(kY), octets(hash), octets(c2)}));
  ASSERT_EQ(d2i_cipher(good), 0);
  const DerCase cases[] = {
      {"empty sequence", seq({})},
      {"wrong outer tag", cat({Bytes{0x31}, Bytes(good.begin() + 1, good.end())})},
      {"trailing byte after the sequence", cat({good, Bytes{0}})},
      {"extra element inside", seq(cat({integer(kX), integer(kY), octets(hash), octets(c2), octets(c2)}))},
      {"missing ciphertext", seq(cat({integer(kX), integer(kY), octets(hash)}))},
      {"empty ciphertext", seq(cat({integer(kX), integer(kY), octets(hash), octets({})}))},
      {"hash of 31 bytes", seq(cat({integer(kX), integer(kY), octets(Bytes(31, 1)), octets(c2)}))},
      {"hash of 33 bytes", seq(cat({integer(kX), integer(kY), octets(Bytes(33, 1)), octets(c2)}))},
      {"negative x", seq(cat({integer(Bytes{0x80, 1}), integer(kY), octets(hash), octets(c2)}))},
      {"x with superfluous zero", seq(cat({integer(cat({Bytes{0}, kX})), integer(kY), octets(hash), octets(c2)}))},
      {"x of 33 bytes", seq(cat({integer(cat({Bytes{0x01}, kX})), integer(kY), octets(hash), octets(c2)}))},
      {"empty integer", seq(cat({integer({}), integer(kY), octets(hash), octets(c2)}))},
      {"x as an octet string", seq(cat({octets(kX), integer(kY), octets(hash), octets(c2)}))},
      {"indefinite length", cat({Bytes{0x30, 0x80}, Bytes(good.begin() + 3, good.end()), Bytes{0, 0}})},
      {"non-minimal long length", cat({Bytes{0x30, 0x81, 0x70}, Bytes(good.begin() + 2, good.begin() + 2 + 0x70)})},
      {"length longer than the input", cat({Bytes{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, Bytes(good.begin() + 2, good.end())})},
      {"inner length past the sequence", seq(cat({integer(kX), integer(kY), octets(hash), Bytes{0x04, 0x7F, 0x22}}))},
      {"five length bytes", Bytes{0x30, 0x85, 0, 0, 0, 0, 1, 0}},
      {"a single byte", Bytes{0x30}},
  };
  // Every case must also be refused by SM2Decrypt itself, not just by d2i. The private key is an
  // arbitrary 32-byte value because only the refusal code is checked.
  for (const DerCase &c : cases) {
    EXPECT_EQ(d2i_cipher(c.der), 0x2FFF) << c.name;
    Bytes plain(64);
    uint32_t len = 64;
    EXPECT_EQ(VEL_GMSSL_SM2Decrypt(Bytes(32, 7).data(), c.der.data(), static_cast<uint32_t>(c.der.size()),
                                   plain.data(), &len),
              0x2003)
        << c.name;
  }
}

TEST(MalformedDer, SignatureStructuresAreRefused) {
  const Bytes r = from_hex("7f00000000000000000000000000000000000000000000000000000000000001");
  // r's first byte is 0x7f, so its top bit is clear and the minimal INTEGER needs no zero pad.
  const Bytes good = seq(cat({integer(r), integer(r)}));
  ASSERT_EQ(d2i_signature(good), 0);
  const DerCase cases[] = {
      {"one integer", seq(integer(r))},
      {"three integers", seq(cat({integer(r), integer(r), integer(r)}))},
      {"trailing byte", cat({good, Bytes{0}})},
      {"negative s", seq(cat({integer(r), integer(Bytes{0xFF})}))},
      {"s of 33 bytes", seq(cat({integer(r), integer(cat({Bytes{0x01}, r}))}))},
      {"zero-padded r", seq(cat({integer(cat({Bytes{0}, r})), integer(r)}))},
      {"octet string instead of integer", seq(cat({octets(r), integer(r)}))},
      {"length past the end", Bytes{0x30, 0x46, 0x02, 0x21, 0x00}},
  };
  const KeyPair k = new_key();
  const Bytes e = random_bytes(32);
  // SM2Verify must answer 2 for every malformed signature, as for any failed verification.
  for (const DerCase &c : cases) {
    EXPECT_EQ(d2i_signature(c.der), 0x2FFF) << c.name;
    EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 32, c.der.data(), static_cast<uint32_t>(c.der.size())), 2)
        << c.name;
  }
  // r or s of zero or at least n decode but never verify.
  const Bytes n = from_hex("fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123");
  // The first case has r = 0. The second has s = n, zero-padded because n's first byte has its top
  // bit set. Both decode but must still fail verification.
  for (const Bytes &bad : {seq(cat({integer(Bytes{0}), integer(r)})), seq(cat({integer(r), integer(cat({Bytes{0}, n}))}))})
    EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 32, bad.data(), static_cast<uint32_t>(bad.size())), 2);
}

TEST(MalformedDer, EveryTruncationOfRealOutputsIsRefused) {
  const KeyPair k = new_key();
  // A 200-byte plaintext makes the body exceed 127 bytes, so truncations also cut inside a
  // multi-byte length header.
  const Bytes cipher = sm2_encrypt(k.pub, random_bytes(200));  // long form lengths
  const Bytes sig = sm2_sign(k.pri, random_bytes(32));
  ASSERT_FALSE(cipher.empty());
  ASSERT_FALSE(sig.empty());
  // Every proper prefix from 1 byte up; the empty input is tested separately with a zero length.
  for (std::size_t n = 1; n < cipher.size(); ++n) {
    const Bytes part(cipher.begin(), cipher.begin() + n);  // exactly sized copy
    EXPECT_EQ(d2i_cipher(part), 0x2FFF) << n;
    Bytes plain(256);
    uint32_t len = 256;
    EXPECT_EQ(VEL_GMSSL_SM2Decrypt(k.pri.data(), part.data(), static_cast<uint32_t>(n), plain.data(), &len), 0x2003) << n;
  }
  const Bytes e = random_bytes(32);
  for (std::size_t n = 1; n < sig.size(); ++n) {
    const Bytes part(sig.begin(), sig.begin() + n);
    EXPECT_EQ(d2i_signature(part), 0x2FFF) << n;
    EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 32, part.data(), static_cast<uint32_t>(n)), 2) << n;
  }
}

TEST(MalformedDer, LengthArgumentsOutOfRange) {
  const KeyPair k = new_key();
  const Bytes cipher = sm2_encrypt(k.pub, random_bytes(16));
  ECCCIPHERBLOB *blob = nullptr;
  uint32_t len = 0;
  // Zero and negative lengths, null output pointers and a null input are all refused before any
  // decoding.
  EXPECT_EQ(VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &len, cipher.data(), 0), 0x2FFF);
  EXPECT_EQ(VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &len, cipher.data(), -5), 0x2FFF);
  EXPECT_EQ(VEL_GMSSL_d2i_ECCCIPHERBLOB(nullptr, &len, cipher.data(), static_cast<int32_t>(cipher.size())), 0x2FFF);
  EXPECT_EQ(VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, nullptr, cipher.data(), static_cast<int32_t>(cipher.size())), 0x2FFF);
  // None of the refused calls may have produced a blob.
  EXPECT_EQ(blob, nullptr);
  ECCSIGNATUREBLOB *sblob = nullptr;
  EXPECT_EQ(VEL_GMSSL_d2i_ECCSIGNATUREBLOB(&sblob, cipher.data(), 0), 0x2FFF);
  EXPECT_EQ(VEL_GMSSL_d2i_ECCSIGNATUREBLOB(&sblob, nullptr, 10), 0x2FFF);

  // Blobs whose fields do not hold 32-byte values, or whose CipherLen is zero, are not encoded.
  ASSERT_EQ(VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &len, cipher.data(), static_cast<int32_t>(cipher.size())), 0);
  SdkPtr<ECCCIPHERBLOB> owned(blob);
  unsigned char *der = nullptr;
  uint32_t derlen = 0;
  // A non-zero first byte makes XCoordinate hold more than a 32-byte value; the next assignment
  // restores the zero the decoder left there.
  blob->XCoordinate[0] = 1;
  EXPECT_EQ(VEL_GMSSL_i2d_ECCCIPHERBLOB(blob, &der, &derlen), 0x2FFF);
  blob->XCoordinate[0] = 0;
  // CipherLen is saved and restored so the later encode succeeds.
  const ULONG saved = blob->CipherLen;
  blob->CipherLen = 0;
  EXPECT_EQ(VEL_GMSSL_i2d_ECCCIPHERBLOB(blob, &der, &derlen), 0x2FFF);
  blob->CipherLen = saved;
  // Refused encodes leave der null, so there is nothing to free.
  EXPECT_EQ(der, nullptr);
  EXPECT_EQ(VEL_GMSSL_i2d_ECCCIPHERBLOB(nullptr, &der, &derlen), 0x2FFF);

  // A ciphertext whose C1 is not a curve point decrypts to nothing.
  blob->YCoordinate[63] ^= 1;
  ASSERT_EQ(VEL_GMSSL_i2d_ECCCIPHERBLOB(blob, &der, &derlen), 0);
  SdkPtr<unsigned char> owned_der(der);
  Bytes plain(16);
  // 16 bytes matches the original plaintext, so a too-small output buffer cannot be the reason for
  // the refusal.
  uint32_t plainlen = 16;
  EXPECT_EQ(VEL_GMSSL_SM2Decrypt(k.pri.data(), der, derlen, plain.data(), &plainlen), 0x2003);
}

}  // namespace
