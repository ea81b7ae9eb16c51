// PIN protection of the PIN commands: the SM4 key derived from a PIN, the PIN block that carries
// a challenge or a new PIN encrypted under it, and the secure-messaging MAC over a command.
#ifndef VEL_SKF_PIN_CRYPTO_H
#define VEL_SKF_PIN_CRYPTO_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel {

constexpr std::size_t kPinKeySize = 16;
constexpr std::size_t kChallengeSize = 8;
constexpr std::size_t kSmMacSize = 4;
// Only this many leading PIN bytes take part in the key; longer PINs are refused by the library.
constexpr std::size_t kMaxPinLength = 16;
constexpr std::size_t kMinPinLength = 4;

// K = the first 16 bytes of SM3 over the PIN's first 16 bytes, zero-padded to exactly 16 bytes.
void DerivePinKey(const char* pin, std::uint8_t key[kPinKeySize]);

// 16 × (⌊(n + 2) / 16⌋ + 1) bytes: n as a 16-bit little-endian number, the payload, 0x80, zeros;
// encrypted with SM4-ECB under `key`.
std::vector<std::uint8_t> PinBlock(const std::uint8_t key[kPinKeySize], const std::uint8_t* payload, std::size_t n);

// The MAC of a secure-messaging command: CBC-MAC with SM4 under `key`, starting from the
// challenge followed by 8 zero bytes, over CLA INS P1 P2 00 Lc(2) `data` padded by ISO/IEC 9797-1
// method 2, where Lc is the final data length (`data` plus the MAC). The first 4 bytes of the
// last block are the MAC.
void SecureMessagingMac(const std::uint8_t key[kPinKeySize], const std::uint8_t challenge[kChallengeSize],
                        std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                        const std::uint8_t* data, std::size_t length, std::uint8_t mac[kSmMacSize]);

}  // namespace vel

#endif  // VEL_SKF_PIN_CRYPTO_H
