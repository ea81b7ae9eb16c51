/*
 * Turns a PIN into a 16-byte SM4 key, encrypts a length-prefixed payload under that key as a PIN
 * block, and computes the 4-byte secure-messaging MAC of a command. DerivePinKey's output is the
 * key that both PinBlock and SecureMessagingMac take. SM3 and SM4 do the cryptography. PinBlock
 * encrypts each block on its own. SecureMessagingMac chains its blocks from the challenge.
 */
#include "pin_crypto.h"

#include <cstring>

#include "sm3.h"
#include "sm4.h"

namespace vel {

void DerivePinKey(const char* pin, std::uint8_t key[kPinKeySize]) {
  std::uint8_t buffer[kMaxPinLength] = {};
  std::size_t length = 0;
  while (pin != nullptr && length < kMaxPinLength && pin[length] != '\0') ++length;
  if (length > 0) std::memcpy(buffer, pin, length);
  std::uint8_t digest[kSm3DigestSize];
  // The hash always covers all 16 buffer bytes, including the zero fill, not just the PIN's
  // length.
  Sm3(buffer, sizeof(buffer), digest);
  std::memcpy(key, digest, kPinKeySize);
  std::memset(buffer, 0, sizeof(buffer));
  std::memset(digest, 0, sizeof(digest));
}

std::vector<std::uint8_t> PinBlock(const std::uint8_t key[kPinKeySize], const std::uint8_t* payload, std::size_t n) {
  // The length always leaves room for the 0x80 at n + 2. For n = 13 it is 16 × (15 / 16 + 1) = 16,
  // and 0x80 lands on byte 15. For n = 14 it is 32, and the second block is 0x80 followed by
  // zeros.
  const std::size_t length = kSm4BlockSize * ((n + 2) / kSm4BlockSize + 1);
  std::vector<std::uint8_t> block(length, 0);
  block[0] = static_cast<std::uint8_t>(n & 0xFF);  // little-endian, unlike every other number
  block[1] = static_cast<std::uint8_t>((n >> 8) & 0xFF);
  if (n > 0) std::memcpy(block.data() + 2, payload, n);
  block[n + 2] = 0x80;
  const Sm4 cipher(key);
  // Each 16-byte block is encrypted in place with no chaining.
  for (std::size_t offset = 0; offset < length; offset += kSm4BlockSize) {
    cipher.Encrypt(block.data() + offset, block.data() + offset);
  }
  return block;
}

void SecureMessagingMac(const std::uint8_t key[kPinKeySize], const std::uint8_t challenge[kChallengeSize],
                        std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                        const std::uint8_t* data, std::size_t length, std::uint8_t mac[kSmMacSize]) {
  // Lc includes the 4 MAC bytes that will follow the data, so the MAC covers the length the card
  // will see.
  const std::size_t lc = length + kSmMacSize;
  // For 8 data bytes, Lc = 12 is sent as 00 00 0C. The 15 bytes plus 0x80 fill exactly one block.
  std::vector<std::uint8_t> input = {cla, ins, p1, p2, 0x00, static_cast<std::uint8_t>((lc >> 8) & 0xFF),
                                     static_cast<std::uint8_t>(lc & 0xFF)};
  input.insert(input.end(), data, data + length);
  // Method 2 padding always adds 0x80, so an input that fills its last block gets a whole new one.
  input.push_back(0x80);
  while (input.size() % kSm4BlockSize != 0) input.push_back(0x00);

  std::uint8_t state[kSm4BlockSize] = {};
  std::memcpy(state, challenge, kChallengeSize);
  const Sm4 cipher(key);
  for (std::size_t offset = 0; offset < input.size(); offset += kSm4BlockSize) {
    // Each input block is XORed into the running state, and the state is then encrypted (CBC
    // chaining).
    for (std::size_t i = 0; i < kSm4BlockSize; ++i) state[i] = static_cast<std::uint8_t>(state[i] ^ input[offset + i]);
    cipher.Encrypt(state, state);
  }
  std::memcpy(mac, state, kSmMacSize);
}

}  // namespace vel
