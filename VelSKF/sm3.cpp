/*
 * Computes SM3 digests: Sm3 starts from kSm3InitialValue, folds each whole 64-byte input block
 * through Sm3Compress, pads the rest into one or two final blocks, and writes the eight chaining
 * words out big-endian. Sm3Compress holds no state of its own, so a caller can keep `v` and feed
 * blocks one at a time.
 */
#include "sm3.h"

#include <cstring>

namespace vel {

namespace {

inline std::uint32_t Rotl(std::uint32_t x, unsigned n) {
  // Masking and the n == 0 case keep every shift below 32, since shifting a 32-bit value by 32 is
  // undefined; Rotl(t, j) relies on this for j from 32 to 63.
  n &= 31u;
  return n == 0 ? x : static_cast<std::uint32_t>((x << n) | (x >> (32u - n)));
}
inline std::uint32_t P0(std::uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
inline std::uint32_t P1(std::uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }

}  // namespace

const std::uint32_t kSm3InitialValue[8] = {0x7380166Fu, 0x4914B2B9u, 0x172442D7u, 0xDA8A0600u,
                                          0xA96F30BCu, 0x163138AAu, 0xE38DEE4Du, 0xB0FB0E4Eu};

void Sm3Compress(std::uint32_t v[8], const std::uint8_t block[kSm3BlockSize]) {
  std::uint32_t w[68];
  std::uint32_t w1[64];
  for (int j = 0; j < 16; ++j) {
    // Block bytes are read big-endian: bytes 00 01 02 03 give the word 0x00010203.
    w[j] = static_cast<std::uint32_t>(block[4 * j]) << 24 | static_cast<std::uint32_t>(block[4 * j + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * j + 2]) << 8 | block[4 * j + 3];
  }
  for (int j = 16; j < 68; ++j) {
    // Each of words 16 to 67 mixes five earlier words, so `w` must be filled in order.
    w[j] = P1(w[j - 16] ^ w[j - 9] ^ Rotl(w[j - 3], 15)) ^ Rotl(w[j - 13], 7) ^ w[j - 6];
  }
  // Each w1 word pairs a word with the one four places on; w1 feeds tt1 while `w` feeds tt2.
  for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];

  std::uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  for (unsigned j = 0; j < 64; ++j) {
    // Rounds 0 to 15 and 16 to 63 differ in their constant and in the boolean functions below: XOR
    // first, then majority and choice.
    const std::uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
    const std::uint32_t ss1 = Rotl(Rotl(a, 12) + e + Rotl(t, j), 7);
    const std::uint32_t ss2 = ss1 ^ Rotl(a, 12);
    const std::uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
    const std::uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
    const std::uint32_t tt1 = ff + d + ss2 + w1[j];
    const std::uint32_t tt2 = gg + h + ss1 + w[j];
    d = c;
    c = Rotl(b, 9);
    b = a;
    a = tt1;
    h = g;
    g = Rotl(f, 19);
    f = e;
    e = P0(tt2);
  }
  // The new chaining value is the round output XORed into the old one.
  v[0] ^= a;
  v[1] ^= b;
  v[2] ^= c;
  v[3] ^= d;
  v[4] ^= e;
  v[5] ^= f;
  v[6] ^= g;
  v[7] ^= h;
}

void Sm3(const std::uint8_t* data, std::size_t length, std::uint8_t digest[kSm3DigestSize]) {
  std::uint32_t v[8];
  std::memcpy(v, kSm3InitialValue, sizeof(v));
  std::size_t done = 0;
  // `length - done` cannot wrap, because `done` grows only while at least 64 bytes remain.
  for (; length - done >= 64; done += 64) Sm3Compress(v, data + done);

  // Final blocks: the rest, 0x80, zeros, and the bit length as a 64-bit big-endian number.
  std::uint8_t tail[128] = {};
  const std::size_t rest = length - done;
  if (rest > 0) std::memcpy(tail, data + done, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and 8-byte length need 9 bytes after the rest: up to 55 bytes fit one block, 56
  // to 63 need two. For 3 bytes, one block with 24 in tail[63].
  const std::size_t tail_length = rest + 1 + 8 <= 64 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8u;
  // The bit count goes big-endian into the last 8 bytes of the last block used.
  for (int i = 0; i < 8; ++i) tail[tail_length - 1 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  Sm3Compress(v, tail);
  if (tail_length == 128) Sm3Compress(v, tail + 64);

  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<std::uint8_t>(v[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(v[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(v[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(v[i]);
  }
}

}  // namespace vel
