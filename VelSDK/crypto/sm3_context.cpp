// SM3 with its state in caller storage (VEL_SM3_CTX): the caller may keep, copy or drop a context
// at any point, which a handle allocated inside libgcrypt would not allow.
#include <cstring>

#include "sm3.h"
#include "velsdk_crypto.h"

namespace {

static_assert(sizeof(VEL_SM3_CTX) == 112, "SM3 context layout");
static_assert(sizeof(VEL_SM3_CTX::digest) == sizeof(vel::kSm3InitialValue), "SM3 chaining value");

}  // namespace

extern "C" VEL_EXPORT int VEL_GMSSL_SM3Init(VEL_SM3_CTX *ctx) {
  // A null context or null data returns 0, the same code as success.
  if (!ctx) return 0;
  // Zeroing clears num, nblocks and the block buffer before the initial chaining value is loaded.
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->digest, vel::kSm3InitialValue, sizeof vel::kSm3InitialValue);
  return 0;
}

extern "C" VEL_EXPORT int VEL_GMSSL_SM3Update(VEL_SM3_CTX *ctx, const unsigned char *data, uint32_t len) {
  if (!ctx || !data) return 0;
  if (ctx->num >= 64) ctx->num = 0;  // a context that was never initialised must not overrun its block
  std::size_t left = len;
  if (ctx->num) {
    // take is the smaller of the input and the room left in the block. For example, num 60 and len
    // 10 give take 4, which completes the block and leaves 6 bytes.
    const std::size_t take = left < 64 - ctx->num ? left : 64 - ctx->num;
    std::memcpy(ctx->block + ctx->num, data, take);
    ctx->num += static_cast<uint32_t>(take);
    data += take;
    left -= take;
    // A block that is still not full means every input byte has been buffered.
    if (ctx->num < 64) return 0;
    vel::Sm3Compress(ctx->digest, ctx->block);
    ++ctx->nblocks;
    ctx->num = 0;
  }
  // Whole 64-byte blocks are compressed directly from the caller's data without a copy.
  for (; left >= 64; data += 64, left -= 64) {
    vel::Sm3Compress(ctx->digest, data);
    ++ctx->nblocks;
  }
  std::memcpy(ctx->block, data, left);
  ctx->num = static_cast<uint32_t>(left);
  return 0;
}

extern "C" VEL_EXPORT int VEL_GMSSL_SM3Finaly(VEL_SM3_CTX *ctx, unsigned char *digest) {
  if (!ctx || !digest) return 0;
  if (ctx->num >= 64) ctx->num = 0;
  // The message length is counted before padding. For example, 2 compressed blocks plus 5 buffered
  // bytes give (128 + 5) * 8 = 1064 bits.
  const uint64_t bits = (ctx->nblocks * 64 + ctx->num) * 8;
  ctx->block[ctx->num++] = 0x80;
  // The marker leaves no room for the 8-byte length, so the block is zero-padded and compressed,
  // and the length goes into a fresh zero block. For example, num 56 becomes 57 here.
  if (ctx->num > 56) {
    std::memset(ctx->block + ctx->num, 0, 64 - ctx->num);
    vel::Sm3Compress(ctx->digest, ctx->block);
    ctx->num = 0;
  }
  std::memset(ctx->block + ctx->num, 0, 56 - ctx->num);
  // The bit length fills bytes 56 to 63, most significant byte first.
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  vel::Sm3Compress(ctx->digest, ctx->block);
  for (int i = 0; i < 8; ++i) {
    // Each 32-bit state word is written out big-endian.
    digest[4 * i] = static_cast<unsigned char>(ctx->digest[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(ctx->digest[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(ctx->digest[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(ctx->digest[i]);
  }
  return 0;
}
