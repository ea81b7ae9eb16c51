// SM3 with its state in caller storage (VEL_SM3_CTX): the caller may keep, copy or drop a context
// at any point, which a handle allocated inside libgcrypt would not allow.
#include <cstring>

#include "velsdk_crypto.h"

namespace {

static_assert(sizeof(VEL_SM3_CTX) == 112, "SM3 context layout");

constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                             0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

inline uint32_t rotl(uint32_t x, unsigned n) {
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}
inline uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }

void compress(uint32_t v[8], const unsigned char block[64]) {
  uint32_t w[68];
  uint32_t w1[64];
  for (int j = 0; j < 16; ++j) {
    const unsigned char *b = block + 4 * j;
    w[j] = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }
  for (int j = 16; j < 68; ++j)
    w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
  for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];

  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  for (unsigned j = 0; j < 64; ++j) {
    const uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
    const uint32_t ss1 = rotl(rotl(a, 12) + e + rotl(t, j), 7);
    const uint32_t ss2 = ss1 ^ rotl(a, 12);
    const uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
    const uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
    const uint32_t tt1 = ff + d + ss2 + w1[j];
    const uint32_t tt2 = gg + h + ss1 + w[j];
    d = c;
    c = rotl(b, 9);
    b = a;
    a = tt1;
    h = g;
    g = rotl(f, 19);
    f = e;
    e = p0(tt2);
  }
  v[0] ^= a; v[1] ^= b; v[2] ^= c; v[3] ^= d;
  v[4] ^= e; v[5] ^= f; v[6] ^= g; v[7] ^= h;
}

}  // namespace

extern "C" VEL_EXPORT int VEL_GMSSL_SM3Init(VEL_SM3_CTX *ctx) {
  if (!ctx) return 0;
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->digest, kIv, sizeof kIv);
  return 0;
}

extern "C" VEL_EXPORT int VEL_GMSSL_SM3Update(VEL_SM3_CTX *ctx, const unsigned char *data, uint32_t len) {
  if (!ctx || !data) return 0;
  if (ctx->num >= 64) ctx->num = 0;  // a context that was never initialised must not overrun its block
  std::size_t left = len;
  if (ctx->num) {
    const std::size_t take = left < 64 - ctx->num ? left : 64 - ctx->num;
    std::memcpy(ctx->block + ctx->num, data, take);
    ctx->num += static_cast<uint32_t>(take);
    data += take;
    left -= take;
    if (ctx->num < 64) return 0;
    compress(ctx->digest, ctx->block);
    ++ctx->nblocks;
    ctx->num = 0;
  }
  for (; left >= 64; data += 64, left -= 64) {
    compress(ctx->digest, data);
    ++ctx->nblocks;
  }
  std::memcpy(ctx->block, data, left);
  ctx->num = static_cast<uint32_t>(left);
  return 0;
}

extern "C" VEL_EXPORT int VEL_GMSSL_SM3Finaly(VEL_SM3_CTX *ctx, unsigned char *digest) {
  if (!ctx || !digest) return 0;
  if (ctx->num >= 64) ctx->num = 0;
  const uint64_t bits = (ctx->nblocks * 64 + ctx->num) * 8;
  ctx->block[ctx->num++] = 0x80;
  if (ctx->num > 56) {
    std::memset(ctx->block + ctx->num, 0, 64 - ctx->num);
    compress(ctx->digest, ctx->block);
    ctx->num = 0;
  }
  std::memset(ctx->block + ctx->num, 0, 56 - ctx->num);
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  compress(ctx->digest, ctx->block);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<unsigned char>(ctx->digest[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(ctx->digest[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(ctx->digest[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(ctx->digest[i]);
  }
  return 0;
}
