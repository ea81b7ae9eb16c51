/*
 * Builds and parses the two DER structures of SM2 on the der writers and Reader. Encoders emit the
 * 32-byte values as minimal INTEGERs, the hash and C2 as OCTET STRINGs; decoders require one outer
 * SEQUENCE filling the whole input and exactly the expected elements inside it.
 */
#include "sm2_der.h"

#include <cstring>

#include "der_codec.h"

namespace velsdk {
namespace sm2 {

std::vector<unsigned char> encode_signature(const unsigned char r[32], const unsigned char s[32]) {
  std::vector<unsigned char> content;
  der::put_integer(content, r, 32);
  der::put_integer(content, s, 32);
  return der::sequence(content);
}

bool decode_signature(const unsigned char *der, std::size_t len, unsigned char r[32], unsigned char s[32]) {
  der::Reader outer(der, len);
  der::Reader seq(nullptr, 0);
  // The outer at_end refuses bytes after the SEQUENCE, the inner one any third element.
  return outer.sequence(seq) && outer.at_end() && seq.integer32(r) && seq.integer32(s) && seq.at_end();
}

std::vector<unsigned char> encode_cipher(const unsigned char x[32], const unsigned char y[32],
                                         const unsigned char hash[32], const unsigned char *c2,
                                         std::size_t c2_len) {
  std::vector<unsigned char> content;
  // Reserves for the three fixed elements and the C2 header on top of the C2 bytes.
  content.reserve(c2_len + 112);
  der::put_integer(content, x, 32);
  der::put_integer(content, y, 32);
  der::put_octets(content, hash, 32);
  der::put_octets(content, c2, c2_len);
  return der::sequence(content);
}

bool decode_cipher(const unsigned char *der, std::size_t len, CipherParts &parts) {
  der::Reader outer(der, len);
  der::Reader seq(nullptr, 0);
  const unsigned char *hash = nullptr;
  std::size_t hash_len = 0;
  if (!outer.sequence(seq) || !outer.at_end()) return false;
  if (!seq.integer32(parts.x) || !seq.integer32(parts.y)) return false;
  if (!seq.octets(hash, hash_len) || hash_len != 32) return false;
  // parts.c2 points into der, which must stay alive while the parts are used.
  if (!seq.octets(parts.c2, parts.c2_len) || parts.c2_len == 0) return false;
  if (!seq.at_end()) return false;
  std::memcpy(parts.hash, hash, 32);
  return true;
}

}  // namespace sm2
}  // namespace velsdk
