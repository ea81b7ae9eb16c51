// The library's own SM3 and SM4 against the standards' examples, and the PIN key, PIN block and
// secure-messaging MAC against values computed with the OpenSSL command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pin_crypto.h"
#include "sm3.h"
#include "sm4.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads each pair of hex digits as one byte; the loop needs two characters left, so an odd
// trailing digit is dropped, and std::stoul throws on a pair that is not hex.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Hashes only the string's bytes, without any terminator, so the empty string hashes zero bytes.
Bytes Sm3Of(const std::string& text) {
  Bytes digest(vel::kSm3DigestSize);
  vel::Sm3(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), digest.data());
  return digest;
}

// A 64-byte message fills one block exactly, so all of its padding goes into a second block; the
// empty message pads to a single block.
TEST(Sm3, StandardExamplesAndPaddingBoundaries) {
  EXPECT_EQ(Sm3Of("abc"), Hex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"));
  std::string sixty_four;
  for (int i = 0; i < 16; ++i) sixty_four += "abcd";
  EXPECT_EQ(Sm3Of(sixty_four), Hex("debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"));
  EXPECT_EQ(Sm3Of(""), Hex("1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"));
  // 56 bytes: the length no longer fits the first block, a second padding block is needed.
  EXPECT_EQ(Sm3Of(std::string(56, 'a')), Hex("ba00ebedaab54065a5fd4f9f56326016203166bcee3eed44ea868d59d67aa3c8"))
      << "computed with: printf 'a%.0s' $(seq 56) | openssl dgst -sm3";
}

// The key doubles as the plaintext; decrypting the ciphertext in place must give the key back.
TEST(Sm4, StandardExampleOneAndAMillionRounds) {
  const Bytes key = Hex("0123456789abcdeffedcba9876543210");
  const vel::Sm4 cipher(key.data());
  Bytes block = key;
  cipher.Encrypt(block.data(), block.data());
  EXPECT_EQ(block, Hex("681edf34d206965e86b3e94f536e4246"));
  cipher.Decrypt(block.data(), block.data());
  EXPECT_EQ(block, key);

  block = key;
  // Input and output are the same buffer, so each round encrypts the previous ciphertext; a single
  // wrong round key would change the final block.
  for (int i = 0; i < 1000000; ++i) cipher.Encrypt(block.data(), block.data());
  EXPECT_EQ(block, Hex("595298c7c6fd271f0402f804c33d3f66"));
}

// The PIN key derived from "1234"; later tests use it as the SM4 key for PIN blocks and MACs.
const Bytes kKey1234 = Hex("445b02a5d171f1a203e4b960a0499a08");
const Bytes kChallenge = Hex("0102030405060708");

TEST(PinKey, FirstSixteenBytesOfSm3OverTheZeroPaddedPin) {
  std::uint8_t key[vel::kPinKeySize];
  vel::DerivePinKey("1234", key);
  // Only the first 16 bytes of the derived key are compared.
  EXPECT_EQ(Bytes(key, key + 16), kKey1234);

  std::uint8_t a[vel::kPinKeySize];
  std::uint8_t b[vel::kPinKeySize];
  vel::DerivePinKey("0123456789abcdefXYZ", a);
  vel::DerivePinKey("0123456789abcdef", b);
  // Two PINs that agree in their first 16 characters must give the same key, whatever follows.
  EXPECT_EQ(Bytes(a, a + 16), Bytes(b, b + 16)) << "only the first 16 characters take part";
}

// Decrypting the block shows its layout: two length bytes, the payload, 0x80, then zeros up to 16
// bytes; an 8-byte challenge takes 2 + 8 + 1 = 11 bytes plus 5 zero bytes.
TEST(PinBlock, ChallengeBlockMatchesOpenSsl) {
  const Bytes block = vel::PinBlock(kKey1234.data(), kChallenge.data(), kChallenge.size());
  EXPECT_EQ(block, Hex("953e86c4942c78366681c1d60658faf3"));
  // The length is little-endian: 08 00 in front of the challenge.
  Bytes plain = block;
  vel::Sm4(kKey1234.data()).Decrypt(plain.data(), plain.data());
  EXPECT_EQ(plain, Hex("08000102030405060708800000000000"));
}

// The block is the smallest multiple of 16 that holds 2 + payload + 1 bytes: 0 gives 3 and 16, 13
// gives 16 and 16, 14 gives 17 and 32, 29 gives 32 and 32, 30 gives 33 and 48.
TEST(PinBlock, LengthGrowsByWholeBlocks) {
  struct Case {
    std::size_t payload;
    std::size_t block;
  } cases[] = {{0, 16}, {8, 16}, {13, 16}, {14, 32}, {29, 32}, {30, 48}};
  for (const Case& c : cases) {
    const Bytes payload(c.payload, 0x41);
    const Bytes block = vel::PinBlock(kKey1234.data(), payload.data(), payload.size());
    ASSERT_EQ(block.size(), c.block) << c.payload << "-byte payload";
    Bytes plain = block;
    const vel::Sm4 cipher(kKey1234.data());
    // Each 16-byte block is decrypted on its own, so the PIN block is plain SM4-ECB with no
    // chaining.
    for (std::size_t i = 0; i < plain.size(); i += 16) cipher.Decrypt(plain.data() + i, plain.data() + i);
    // Every payload here is under 256 bytes, so the low length byte holds it all and the high byte
    // is zero.
    EXPECT_EQ(plain[0], c.payload);
    EXPECT_EQ(plain[1], 0);
    EXPECT_EQ(plain[c.payload + 2], 0x80);
    for (std::size_t i = c.payload + 3; i < plain.size(); ++i) EXPECT_EQ(plain[i], 0) << "byte " << i;
  }
}

// The MAC input for the change-PIN case is two bytes followed by the new PIN's block under the old
// PIN key; the four header bytes and the challenge go into SecureMessagingMac separately.
TEST(SecureMessagingMac, ChangePinVectorMatchesOpenSsl) {
  const Bytes challenge = Hex("1122334455667788");
  const std::string new_pin = "654321";
  Bytes data = {0x01, 0x02};
  const Bytes block = vel::PinBlock(kKey1234.data(), reinterpret_cast<const std::uint8_t*>(new_pin.data()), 6);
  EXPECT_EQ(block, Hex("90bc0d506ab21dc2f2f76c2271f7abef"));
  data.insert(data.end(), block.begin(), block.end());
  std::uint8_t mac[vel::kSmMacSize];
  vel::SecureMessagingMac(kKey1234.data(), challenge.data(), 0x84, 0x16, 0x00, 0x01, data.data(), data.size(), mac);
  // Only the first four MAC bytes are compared.
  EXPECT_EQ(Bytes(mac, mac + 4), Hex("7d820a8d"));
}

TEST(SecureMessagingMac, InputOfWholeBlocksGetsAFullPaddingBlock) {
  const Bytes challenge = Hex("1122334455667788");
  // The data length is chosen so that the MAC input fills exactly one block, which forces a whole
  // extra padding block.
  const Bytes data = Hex("a0a1a2a3a4a5a6a7a8");  // 7 + 9 = 16 bytes of MAC input
  std::uint8_t mac[vel::kSmMacSize];
  vel::SecureMessagingMac(kKey1234.data(), challenge.data(), 0x84, 0x1A, 0x00, 0x00, data.data(), data.size(), mac);
  EXPECT_EQ(Bytes(mac, mac + 4), Hex("03752b44"));
}

}  // namespace
