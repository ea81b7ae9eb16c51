/*
 * Opens an SM4 counter-mode handle whose counter is the offset's block number, then discards the
 * offset's remainder so apply starts at that exact byte. Each apply XORs the next bytes and
 * advances position_. Any failed setup step leaves ready_ false, and every apply then returns
 * false.
 */
#include "key_stream.h"

#include "gcry_setup.h"

namespace velsdk {

namespace {
constexpr std::size_t kBlock = 16;
}

KeyStream::KeyStream(const unsigned char *key, uint64_t offset) noexcept : position_(offset) {
  if (!key || !crypto_ready()) return;
  gcry_cipher_hd_t raw = nullptr;
  if (gcry_cipher_open(&raw, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_CTR, 0) != 0) return;
  cipher_.reset(raw);
  unsigned char counter[kBlock] = {0};
  uint64_t block = offset / kBlock;
  // The block number fills bytes 8 to 15 big-endian and the upper half stays zero. For example,
  // offset 40 gives block 2 (counter[15] = 2), and then 8 bytes are discarded below.
  for (int i = 15; i >= 8; --i, block >>= 8) counter[i] = static_cast<unsigned char>(block & 0xFF);
  if (gcry_cipher_setkey(raw, key, kBlock) != 0 || gcry_cipher_setctr(raw, counter, kBlock) != 0) return;
  // Step into the block: libgcrypt keeps the rest of a key-stream block for the next call.
  if (const std::size_t skip = offset % kBlock) {
    unsigned char discard[kBlock] = {0};
    if (gcry_cipher_encrypt(raw, discard, skip, nullptr, 0) != 0) return;
  }
  ready_ = true;
}

bool KeyStream::apply(const unsigned char *in, unsigned char *out, std::size_t n) noexcept {
  if (!ready_) return false;
  if (n == 0) return true;
  // A failure here also clears ready_, so later calls refuse instead of continuing from an unknown
  // key-stream position.
  const gcry_error_t rc = in == out ? gcry_cipher_encrypt(cipher_.get(), out, n, nullptr, 0)
                                    : gcry_cipher_encrypt(cipher_.get(), out, n, in, n);
  if (rc != 0) {
    ready_ = false;
    return false;
  }
  position_ += n;
  return true;
}

}  // namespace velsdk
