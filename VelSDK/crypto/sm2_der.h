// DER forms of the SM2 signature, SEQUENCE {r, s}, and of the SM2 ciphertext,
// SEQUENCE {x, y, hash, ciphertext}. Decoding accepts exactly one structure and nothing after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velsdk {
namespace sm2 {

struct CipherParts {
  unsigned char x[32];
  unsigned char y[32];
  unsigned char hash[32];
  const unsigned char *c2;  // points into the decoded input
  std::size_t c2_len;
};

std::vector<unsigned char> encode_signature(const unsigned char r[32], const unsigned char s[32]);
bool decode_signature(const unsigned char *der, std::size_t len, unsigned char r[32], unsigned char s[32]);

std::vector<unsigned char> encode_cipher(const unsigned char x[32], const unsigned char y[32],
                                         const unsigned char hash[32], const unsigned char *c2,
                                         std::size_t c2_len);
// The ciphertext part must be at least one byte and the hash exactly 32.
bool decode_cipher(const unsigned char *der, std::size_t len, CipherParts &parts);

}  // namespace sm2
}  // namespace velsdk
