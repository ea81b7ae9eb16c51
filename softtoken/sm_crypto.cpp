/*
 * Wraps OpenSSL's SM3 and SM4-ECB as byte-string functions and builds the token's PIN key,
 * PIN-block opening and secure-messaging MAC on them. Every failure is reported as an empty result
 * or nullopt.
 */
#include "sm_crypto.h"

#include <openssl/evp.h>

#include <memory>

namespace softtoken {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

Bytes sm3(const Bytes& data) {
  Bytes out(32);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr) != 1 || n != 32) return {};
  return out;
}

Bytes sm4_ecb(const Bytes& key, const Bytes& data, bool encrypt) {
  if (key.size() != 16 || data.size() % 16 != 0) return {};
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) return {};
  // Padding is off, so the output length equals the input length, which is already a whole number
  // of blocks.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(data.size() + 16);
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
    return {};
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

Bytes pin_key(const std::string& pin) {
  Bytes padded(16, 0);
  // For example, the PIN "1234" becomes its four bytes followed by 12 zeros; characters after the
  // sixteenth are ignored.
  for (size_t i = 0; i < pin.size() && i < 16; ++i) padded[i] = static_cast<uint8_t>(pin[i]);
  Bytes digest = sm3(padded);
  digest.resize(16);
  return digest;
}

std::optional<Bytes> open_pin_block(const Bytes& key, const Bytes& block) {
  if (block.empty() || block.size() % 16 != 0) return std::nullopt;
  const Bytes plain = sm4_ecb(key, block, false);
  if (plain.size() != block.size()) return std::nullopt;
  const size_t n = static_cast<size_t>(plain[0]) | static_cast<size_t>(plain[1]) << 8;
  // For example, n = 5 needs 16 * (7 / 16 + 1) = 16 bytes, with 0x80 at index 7. The length test
  // also keeps index n + 2 inside plain.
  if (16 * ((n + 2) / 16 + 1) != plain.size() || plain[n + 2] != 0x80) return std::nullopt;
  for (size_t i = n + 3; i < plain.size(); ++i)
    if (plain[i] != 0) return std::nullopt;
  return Bytes(plain.begin() + 2, plain.begin() + 2 + static_cast<std::ptrdiff_t>(n));
}

Bytes sm_mac(const Bytes& key, const Bytes& challenge, const uint8_t header[4], const Bytes& data) {
  const size_t lc = data.size() + 4;
  // Lc counts the data plus the 4 MAC bytes. For example, 10 data bytes give Lc = 14, which is
  // encoded as 00 0E.
  Bytes m = {header[0], header[1], header[2], header[3], 0x00, static_cast<uint8_t>(lc >> 8), static_cast<uint8_t>(lc)};
  m.insert(m.end(), data.begin(), data.end());
  // The 0x80 is always added, so input that is already aligned gains a whole extra block.
  m.push_back(0x80);
  while (m.size() % 16 != 0) m.push_back(0);
  Bytes state(16, 0);
  // A challenge shorter than 8 bytes leaves the rest of the IV zero.
  for (size_t i = 0; i < 8 && i < challenge.size(); ++i) state[i] = challenge[i];
  for (size_t off = 0; off < m.size(); off += 16) {
    for (size_t i = 0; i < 16; ++i) state[i] ^= m[off + i];
    state = sm4_ecb(key, state, true);
    if (state.size() != 16) return {};
  }
  return Bytes(state.begin(), state.begin() + 4);
}

}  // namespace softtoken
