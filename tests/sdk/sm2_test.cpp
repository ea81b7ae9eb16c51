// SM2 keys, encryption, signatures, preprocessing and the blob conversions, within the SDK.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sdk_test_util.h"

using namespace sdktest;

namespace {

// The SM2 group order n and the field prime p, big-endian.
const char kOrderHex[] = "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123";
// p and G's coordinates are used to build points on the curve and coordinates at its bounds.
const char kPrimeHex[] = "fffffffeffffffffffffffffffffffffffffffff00000000ffffffffffffffff";
const char kGxHex[] = "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7";
const char kGyHex[] = "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0";

TEST(Sm2Keys, GeneratedKeysPassTheCheckAndBrokenOnesDoNot) {
  for (int i = 0; i < 5; ++i) {
    KeyPair k;
    ASSERT_EQ(VEL_GMSSL_SM2Genkey(k.pri.data(), k.pub.data()), 0);
    EXPECT_EQ(VEL_GMSSL_PubkeyCheck(k.pub.data()), 0);
    Bytes bent = k.pub;
    // Changing one bit of y must make the check return 2, its result for an invalid key.
    bent[63] ^= 1;
    EXPECT_EQ(VEL_GMSSL_PubkeyCheck(bent.data()), 2);
  }
  // Null arguments give different codes per function: 0x2001 from Genkey and 1 from PubkeyCheck.
  EXPECT_EQ(VEL_GMSSL_SM2Genkey(nullptr, Bytes(64).data()), 0x2001);
  EXPECT_EQ(VEL_GMSSL_PubkeyCheck(nullptr), 1);
}

TEST(Sm2Keys, PublicKeyCheckTable) {
  const Bytes g = from_hex(std::string(kGxHex) + kGyHex);
  // x = p is not a reduced coordinate, so the check must refuse it rather than treat it as 0 mod
  // p.
  Bytes g_plus_p = g;  // x + p does not fit 32 bytes, so use x = p itself and y of G
  std::memcpy(g_plus_p.data(), from_hex(kPrimeHex).data(), 32);
  struct Case {
    const char *name;
    Bytes key;
    int result;
  } cases[] = {
      {"base point", g, 0},
      {"all zero (not on the curve)", Bytes(64, 0), 2},
      {"x equal to p", g_plus_p, 2},
      {"all 0xFF (coordinates above p)", Bytes(64, 0xFF), 2},
      {"y negated is p - y, on the curve", Bytes(), 0},
  };
  // -G = (xG, p - yG) is a valid point as well.
  {
    // This subtracts yG from p byte by byte, from the least significant end, with a borrow. For
    // example, 0x00 - 0x01 with no borrow gives -1, which is stored as 0xFF with borrow 1. Since
    // yG < p, the final borrow is 0.
    Bytes neg = g;
    const Bytes p = from_hex(kPrimeHex);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
      int v = p[i] - g[32 + i] - borrow;
      borrow = v < 0;
      neg[32 + i] = static_cast<unsigned char>(v + (borrow ? 256 : 0));
    }
    // The empty placeholder in case 4 is filled in before the loop runs.
    cases[4].key = neg;
  }
  for (const Case &c : cases) EXPECT_EQ(VEL_GMSSL_PubkeyCheck(c.key.data()), c.result) << c.name;
}

TEST(Sm2Encrypt, SixteenBytesGiveA180ByteBlobAndComeBack) {
  const KeyPair k = new_key();
  const Bytes msg = random_bytes(16);
  Bytes der(512);
  uint32_t len = 512;
  ASSERT_EQ(VEL_GMSSL_SM2Encrypt(k.pub.data(), msg.data(), 16, der.data(), &len), 0);
  // d2i allocates the fixed-layout blob; SdkPtr frees it with VEL_GMSSL_Free.
  ECCCIPHERBLOB *blob = nullptr;
  uint32_t bloblen = 0;
  ASSERT_EQ(VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &bloblen, der.data(), static_cast<int32_t>(len)), 0);
  SdkPtr<ECCCIPHERBLOB> owned(blob);
  EXPECT_EQ(bloblen, 180u);
  EXPECT_EQ(blob->CipherLen, 16u);
  // Each coordinate field is 64 bytes, with the 256-bit value in the lower half and zeros in the
  // upper 32 bytes.
  EXPECT_EQ(Bytes(blob->XCoordinate, blob->XCoordinate + 32), Bytes(32, 0));
  EXPECT_EQ(Bytes(blob->YCoordinate, blob->YCoordinate + 32), Bytes(32, 0));

  // Back to DER: the same bytes, and they decrypt to the message.
  unsigned char *again = nullptr;
  uint32_t againlen = 0;
  // Re-encoding the parsed blob must reproduce the original DER byte for byte.
  ASSERT_EQ(VEL_GMSSL_i2d_ECCCIPHERBLOB(blob, &again, &againlen), 0);
  SdkPtr<unsigned char> owned_again(again);
  EXPECT_EQ(Bytes(again, again + againlen), Bytes(der.begin(), der.begin() + len));
  Bytes plain(16);
  uint32_t plainlen = 16;
  // plainlen goes in as the capacity and comes back as the plaintext length.
  ASSERT_EQ(VEL_GMSSL_SM2Decrypt(k.pri.data(), der.data(), len, plain.data(), &plainlen), 0);
  EXPECT_EQ(plainlen, 16u);
  EXPECT_EQ(plain, msg);
}

TEST(Sm2Encrypt, RoundTripsOfManyLengthsAndLeadingZeroBytes) {
  const KeyPair k = new_key();
  for (std::size_t n : {1u, 31u, 32u, 33u, 64u, 100u, 1000u, 5000u}) {
    Bytes msg = random_bytes(n);
    msg[0] = 0;  // a leading zero byte of the message must survive
    const Bytes der = sm2_encrypt(k.pub, msg);
    ASSERT_FALSE(der.empty()) << n;
    Bytes plain(n);
    uint32_t len = static_cast<uint32_t>(n);
    ASSERT_EQ(VEL_GMSSL_SM2Decrypt(k.pri.data(), der.data(), static_cast<uint32_t>(der.size()), plain.data(), &len), 0);
    EXPECT_EQ(plain, msg) << n;
  }
}

TEST(Sm2Encrypt, RefusalsAndWrongKeys) {
  const KeyPair k = new_key(), other = new_key();
  const Bytes msg = random_bytes(20);
  Bytes out(512);
  uint32_t len = 512;
  // 0x2002 covers a null key, a zero-length message, an all-zero public key and a too-small output
  // capacity alike.
  EXPECT_EQ(VEL_GMSSL_SM2Encrypt(nullptr, msg.data(), 20, out.data(), &len), 0x2002);
  EXPECT_EQ(VEL_GMSSL_SM2Encrypt(k.pub.data(), msg.data(), 0, out.data(), &len), 0x2002);
  EXPECT_EQ(VEL_GMSSL_SM2Encrypt(Bytes(64, 0).data(), msg.data(), 20, out.data(), &len), 0x2002);
  len = 100;  // the DER form of 20 bytes needs about 127
  EXPECT_EQ(VEL_GMSSL_SM2Encrypt(k.pub.data(), msg.data(), 20, out.data(), &len), 0x2002);

  const Bytes der = sm2_encrypt(k.pub, msg);
  Bytes plain(20, 0xEE);
  uint32_t plainlen = 20;
  // With the wrong private key the check value fails with 0x2003, and the 0xEE bytes in plain must
  // stay untouched.
  EXPECT_EQ(VEL_GMSSL_SM2Decrypt(other.pri.data(), der.data(), static_cast<uint32_t>(der.size()), plain.data(), &plainlen), 0x2003);
  EXPECT_EQ(plain, Bytes(20, 0xEE)) << "no plaintext is released when the check value fails";
  // A capacity of 19, one short of the plaintext, is refused with the same code as a wrong key.
  plainlen = 19;
  EXPECT_EQ(VEL_GMSSL_SM2Decrypt(k.pri.data(), der.data(), static_cast<uint32_t>(der.size()), plain.data(), &plainlen), 0x2003);
  plainlen = 20;
  // Private scalars 0 and n are both outside the range of a valid private key and are refused.
  EXPECT_EQ(VEL_GMSSL_SM2Decrypt(Bytes(32, 0).data(), der.data(), static_cast<uint32_t>(der.size()), plain.data(), &plainlen), 0x2003);
  EXPECT_EQ(VEL_GMSSL_SM2Decrypt(from_hex(kOrderHex).data(), der.data(), static_cast<uint32_t>(der.size()), plain.data(), &plainlen), 0x2003);
}

TEST(Sm2Sign, SignatureOverPreprocessedDigestVerifies) {
  const KeyPair k = new_key();
  const Bytes msg = random_bytes(300);
  const Bytes e = preprocess("1234567812345678", msg, k.pub);
  ASSERT_EQ(e.size(), 32u);
  const Bytes sig = sm2_sign(k.pri, e);
  ASSERT_FALSE(sig.empty());
  // Two DER INTEGERs of at most 33 bytes each, with 2-byte headers, inside a 2-byte SEQUENCE
  // header give 2 + 2 × (2 + 33) = 72.
  EXPECT_LE(sig.size(), 72u);
  EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 32, sig.data(), static_cast<uint32_t>(sig.size())), 0);

  // Another ID gives another e, so the same signature must fail.
  const Bytes other_id = preprocess("8765432187654321", msg, k.pub);
  EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), other_id.data(), 32, sig.data(), static_cast<uint32_t>(sig.size())), 2);
  const KeyPair stranger = new_key();
  EXPECT_EQ(VEL_GMSSL_SM2Verify(stranger.pub.data(), e.data(), 32, sig.data(), static_cast<uint32_t>(sig.size())), 2);
  Bytes bent = sig;
  // Flipping the low bit of the last byte changes s.
  bent[bent.size() - 1] ^= 1;
  EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 32, bent.data(), static_cast<uint32_t>(bent.size())), 2);
}

TEST(Sm2Sign, KeyWithLeadingZeroByteSignsAndDecrypts) {
  // d below 2^240 (two leading zero bytes) with its public key dG worked out independently.
  KeyPair k;
  k.pri = from_hex("0000c0ffee0123456789abcdef0123456789abcdef0123456789abcdef012345");
  k.pub = from_hex(
      "c3a9fd322398cad5fa34af7b1d9ea9dfbb15910fbdefcaef2c5acd8211c414f6"
      "3b0a8ef2044c911dd0037b4c09258c150b7711767a77726b3da05e6cf2a4e641");
  // The check confirms the hard-coded public key is a curve point before it is used.
  ASSERT_EQ(VEL_GMSSL_PubkeyCheck(k.pub.data()), 0);
  const Bytes e = random_bytes(32);
  const Bytes sig = sm2_sign(k.pri, e);
  ASSERT_FALSE(sig.empty());
  EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 32, sig.data(), static_cast<uint32_t>(sig.size())), 0);
  const Bytes msg = random_bytes(16);
  const Bytes der = sm2_encrypt(k.pub, msg);
  Bytes plain(16);
  uint32_t len = 16;
  ASSERT_EQ(VEL_GMSSL_SM2Decrypt(k.pri.data(), der.data(), static_cast<uint32_t>(der.size()), plain.data(), &len), 0);
  EXPECT_EQ(plain, msg);
}

TEST(Sm2Sign, ArgumentAndKeyRefusals) {
  const KeyPair k = new_key();
  const Bytes e = random_bytes(32);
  unsigned char *sig = nullptr;
  uint32_t len = 0;
  // Argument errors (null key, zero e length, null output pointer) give 1, while the out-of-range
  // keys 0 and n give 2.
  EXPECT_EQ(VEL_GMSSL_SM2Sign(nullptr, e.data(), 32, &sig, &len), 1);
  EXPECT_EQ(VEL_GMSSL_SM2Sign(k.pri.data(), e.data(), 0, &sig, &len), 1);
  EXPECT_EQ(VEL_GMSSL_SM2Sign(k.pri.data(), e.data(), 32, nullptr, &len), 1);
  EXPECT_EQ(VEL_GMSSL_SM2Sign(Bytes(32, 0).data(), e.data(), 32, &sig, &len), 2);
  EXPECT_EQ(VEL_GMSSL_SM2Sign(from_hex(kOrderHex).data(), e.data(), 32, &sig, &len), 2);
  // None of the refused calls wrote a signature pointer.
  EXPECT_EQ(sig, nullptr);
  const Bytes good = sm2_sign(k.pri, e);
  EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 0, good.data(), static_cast<uint32_t>(good.size())), 1);
  // A length of -1 is refused with 1, like 0.
  EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), -1, good.data(), static_cast<uint32_t>(good.size())), 1);
  EXPECT_EQ(VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 32, good.data(), 0), 1);
  EXPECT_EQ(VEL_GMSSL_SM2Verify(nullptr, e.data(), 32, good.data(), static_cast<uint32_t>(good.size())), 1);
  // An all-zero public key is not an argument error but a key error, so the result is 2.
  EXPECT_EQ(VEL_GMSSL_SM2Verify(Bytes(64, 0).data(), e.data(), 32, good.data(), static_cast<uint32_t>(good.size())), 2);
}

TEST(Sm2Preprocess, ArgumentLimits) {
  const KeyPair k = new_key();
  const Bytes msg = random_bytes(10);
  const unsigned char id[] = "ALICE";
  Bytes out(32);
  uint32_t len = 32;
  // Every refusal here gives 0x2FFF: an empty ID, a capacity of 31, an empty message and an
  // all-zero public key.
  EXPECT_EQ(VEL_GMSSL_SM2_Sign_preprocess(id, 0, msg.data(), 10, out.data(), &len, k.pub.data()), 0x2FFF);
  len = 31;
  EXPECT_EQ(VEL_GMSSL_SM2_Sign_preprocess(id, 5, msg.data(), 10, out.data(), &len, k.pub.data()), 0x2FFF);
  len = 32;
  EXPECT_EQ(VEL_GMSSL_SM2_Sign_preprocess(id, 5, msg.data(), 0, out.data(), &len, k.pub.data()), 0x2FFF);
  EXPECT_EQ(VEL_GMSSL_SM2_Sign_preprocess(id, 5, msg.data(), 10, out.data(), &len, Bytes(64, 0).data()), 0x2FFF);
  // The ID length in bits must fit the two-byte ENTL field.
  const Bytes long_id(8192, 'a');
  // 8192 bytes is 65536 bits, one past ENTL's maximum of 65535. 8191 bytes is 65528 bits, which
  // fits.
  EXPECT_EQ(VEL_GMSSL_SM2_Sign_preprocess(long_id.data(), 8192, msg.data(), 10, out.data(), &len, k.pub.data()), 0x2FFF);
  EXPECT_EQ(VEL_GMSSL_SM2_Sign_preprocess(long_id.data(), 8191, msg.data(), 10, out.data(), &len, k.pub.data()), 0);
  // A capacity above 32 is accepted, and the length comes back as exactly 32.
  len = 64;
  EXPECT_EQ(VEL_GMSSL_SM2_Sign_preprocess(id, 5, msg.data(), 10, out.data(), &len, k.pub.data()), 0);
  EXPECT_EQ(len, 32u);
}

TEST(Sm2Preprocess, FileFormAgreesWithMemoryForm) {
  const KeyPair k = new_key();
  const std::string id = "1234567812345678";
  const auto *idp = reinterpret_cast<const unsigned char *>(id.data());
  // The sizes sit around the 4096-byte boundary, plus one size spanning several multiples of it.
  for (std::size_t n : {1u, 4095u, 4096u, 4097u, 20000u}) {
    const Bytes msg = random_bytes(n);
    TempFile f(msg);
    Bytes e(32);
    // The capacity is a 64-bit value. Even with the high half set it is accepted and reset to 32.
    uint64_t len = 0xFFFFFFFF00000040ull;  // a large capacity, high half included
    ASSERT_EQ(VEL_GMSSL_SM2_Signfile_preprocess(idp, id.size(), f.path().c_str(), e.data(), &len, k.pub.data()), 0);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(e, preprocess(id, msg, k.pub)) << n;
  }
  // An empty file gives SM3(Z) alone, which is what SM3 over Z computes.
  TempFile empty{Bytes()};
  Bytes e(32);
  uint64_t len = 32;
  ASSERT_EQ(VEL_GMSSL_SM2_Signfile_preprocess(idp, id.size(), empty.path().c_str(), e.data(), &len, k.pub.data()), 0);
  // Only checks that e was written.
  EXPECT_NE(e, Bytes(32, 0));
  EXPECT_EQ(VEL_GMSSL_SM2_Signfile_preprocess(idp, id.size(), "/nonexistent-dir/velsdk-missing", e.data(), &len,
                                              k.pub.data()),
            0x2FFF);
  len = 31;
  EXPECT_EQ(VEL_GMSSL_SM2_Signfile_preprocess(idp, id.size(), empty.path().c_str(), e.data(), &len, k.pub.data()), 0x2FFF);
  len = 32;
  // 0x100000010 has low 32 bits equal to 16, so this must be refused rather than truncated to a
  // 16-byte ID.
  EXPECT_EQ(VEL_GMSSL_SM2_Signfile_preprocess(idp, 0x100000010ull, empty.path().c_str(), e.data(), &len, k.pub.data()), 0x2FFF);
  EXPECT_EQ(VEL_GMSSL_SM2_Signfile_preprocess(idp, 0, empty.path().c_str(), e.data(), &len, k.pub.data()), 0x2FFF);
}

TEST(Sm2Blobs, PublicKeyBlobRoundTrip) {
  const KeyPair k = new_key();
  ECCPUBLICKEYBLOB *blob = nullptr;
  ASSERT_EQ(VEL_SM2_PubKey2ECCPUBLICKEYBLOB(k.pub.data(), &blob), 0);
  SdkPtr<ECCPUBLICKEYBLOB> owned(blob);
  // BitLen is 256, and the coordinates use the same lower-half layout as the cipher blob.
  EXPECT_EQ(blob->BitLen, 256u);
  EXPECT_EQ(Bytes(blob->XCoordinate, blob->XCoordinate + 32), Bytes(32, 0));
  EXPECT_EQ(Bytes(blob->YCoordinate, blob->YCoordinate + 32), Bytes(32, 0));
  unsigned char *raw = nullptr;
  ASSERT_EQ(VEL_SM2_ECCPUBLICKEYBLOB2PubKey(blob, &raw), 0);
  SdkPtr<unsigned char> owned_raw(raw);
  EXPECT_EQ(Bytes(raw, raw + 64), k.pub);
  // A null input gives 1 in both directions.
  EXPECT_EQ(VEL_SM2_ECCPUBLICKEYBLOB2PubKey(nullptr, &raw), 1);
  EXPECT_EQ(VEL_SM2_PubKey2ECCPUBLICKEYBLOB(nullptr, &blob), 1);
}

TEST(Sm2Blobs, SignatureBlobRoundTripAndCallerBuffer) {
  ECCSIGNATUREBLOB in;
  std::memset(&in, 0, sizeof in);
  const Bytes r = random_bytes(32), s = random_bytes(32);
  // r and s sit in the lower 32 bytes of their 64-byte fields, with the upper halves left at zero.
  std::memcpy(in.r + 32, r.data(), 32);
  std::memcpy(in.s + 32, s.data(), 32);
  in.r[32] = 0x80;  // a set top bit needs a zero pad byte in DER
  in.s[32] = 0x00;  // a leading zero byte is dropped from DER

  unsigned char *der = nullptr;
  uint32_t derlen = 0;
  ASSERT_EQ(VEL_GMSSL_i2d_ECCSIGNATUREBLOB(&in, &der, &derlen), 0);
  SdkPtr<unsigned char> owned(der);
  ECCSIGNATUREBLOB *out = nullptr;
  ASSERT_EQ(VEL_GMSSL_d2i_ECCSIGNATUREBLOB(&out, der, derlen), 0);
  SdkPtr<ECCSIGNATUREBLOB> owned_out(out);
  // The whole struct is compared, so the parsed blob must have zero upper halves and s's dropped
  // leading zero restored.
  EXPECT_EQ(std::memcmp(&in, out, sizeof in), 0);

  // With a caller buffer the DER is written there and the pointer moves past it.
  Bytes buf(100, 0);
  // When *cursor is non-null, i2d writes into the caller's buffer and advances cursor by the
  // encoded length instead of allocating.
  unsigned char *cursor = buf.data();
  uint32_t len2 = 0;
  ASSERT_EQ(VEL_GMSSL_i2d_ECCSIGNATUREBLOB(&in, &cursor, &len2), 0);
  EXPECT_EQ(len2, derlen);
  EXPECT_EQ(cursor, buf.data() + derlen);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + derlen), Bytes(der, der + derlen));

  // A value that does not fit the lower half of its field is not a 256-bit signature half.
  in.r[0] = 1;
  unsigned char *none = nullptr;
  EXPECT_EQ(VEL_GMSSL_i2d_ECCSIGNATUREBLOB(&in, &none, &len2), 0x2FFF);
  EXPECT_EQ(none, nullptr);
}

TEST(Sm2Threads, OperationsRunConcurrently) {
  // No operation shares state: threads that encrypt, decrypt, sign and verify at once all succeed.
  const KeyPair k = new_key();
  // Threads count failures in an atomic, and the main thread checks the total after join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // k is captured by reference and only read by the threads.
    threads.emplace_back([&k, &failures] {
      for (int i = 0; i < 10; ++i) {
        const Bytes msg = random_bytes(40);
        const Bytes der = sm2_encrypt(k.pub, msg);
        Bytes plain(40);
        uint32_t len = 40;
        if (der.empty() ||
            VEL_GMSSL_SM2Decrypt(k.pri.data(), der.data(), static_cast<uint32_t>(der.size()), plain.data(), &len) != 0 ||
            plain != msg)
          ++failures;
        const Bytes e = preprocess("1234567812345678", msg, k.pub);
        const Bytes sig = sm2_sign(k.pri, e);
        if (sig.empty() ||
            VEL_GMSSL_SM2Verify(k.pub.data(), e.data(), 32, sig.data(), static_cast<uint32_t>(sig.size())) != 0)
          ++failures;
      }
    });
  }
  // All threads must finish before failures is read.
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
