/*
 * Carries SM4 encryption, decryption and CBC-MAC across calls. Each call runs OpenSSL's SM4, with
 * padding switched off, from the stored chaining value, then derives the next chaining value from
 * the blocks just processed. stream_update and mac_update take whole blocks and move the chain
 * forward; stream_final pads or unpads by itself and leaves the chain as it is. The key is passed
 * on every call rather than kept in the stream.
 */
#include "cipher_stream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace softtoken {

namespace {

const EVP_CIPHER* cipher_of(CipherMode mode) {
  switch (mode) {
    case CipherMode::Ecb:
      return EVP_sm4_ecb();
    case CipherMode::Cbc:
      return EVP_sm4_cbc();
    case CipherMode::Cfb:
      return EVP_sm4_cfb128();
    case CipherMode::Ofb:
      break;
  }
  return EVP_sm4_ofb();
}

// One pass of OpenSSL's SM4 without its padding, from the given chaining value.
bool run_cipher(CipherMode mode, bool encrypt, const Bytes& key, const Bytes& chain, const Bytes& input,
                Bytes* output) {
  // Output is sized to the input first, so empty input succeeds with empty output before any
  // context is created.
  output->assign(input.size(), 0);
  if (input.empty()) return true;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || key.size() != kSm4KeySize) return false;
  // ECB uses no IV; the other modes read 16 bytes from chain as the IV.
  const uint8_t* iv = mode == CipherMode::Ecb ? nullptr : chain.data();
  if (EVP_CipherInit_ex(ctx.get(), cipher_of(mode), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int n = 0;
  if (EVP_CipherUpdate(ctx.get(), output->data(), &n, input.data(), static_cast<int>(input.size())) != 1) return false;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), output->data() + n, &tail) != 1) return false;
  // With padding off, Final adds no bytes, so success means the output length equals the input
  // length.
  return static_cast<size_t>(n + tail) == input.size();
}

// The chaining value after whole blocks `in` -> `out`.
void advance_chain(CipherStream& s, const Bytes& in, const Bytes& out) {
  if (s.mode == CipherMode::Ecb || in.size() < kSm4BlockSize) return;
  const size_t last = in.size() - kSm4BlockSize;
  switch (s.mode) {
    case CipherMode::Cbc:
    case CipherMode::Cfb: {
      // The next IV is the last ciphertext block: the output when encrypting, the input when
      // decrypting.
      const Bytes& cipher = s.encrypt ? out : in;
      s.chain.assign(cipher.begin() + static_cast<long>(last), cipher.end());
      break;
    }
    case CipherMode::Ofb:
      // In OFB each output block is the input XOR the keystream, so XORing the last pair recovers
      // the last keystream block, which feeds the next one.
      for (size_t i = 0; i < kSm4BlockSize; ++i) s.chain[i] = static_cast<uint8_t>(in[last + i] ^ out[last + i]);
      break;
    case CipherMode::Ecb:
      break;
  }
}

bool stream_mode(CipherMode mode) { return mode == CipherMode::Cfb || mode == CipherMode::Ofb; }

}  // namespace

std::optional<CipherMode> cipher_mode_of(uint32_t alg_id) {
  // Only the low four bits count: 0x102 gives CBC, and 0x103 gives nullopt.
  switch (alg_id & 0x0F) {
    case 1:
      return CipherMode::Ecb;
    case 2:
      return CipherMode::Cbc;
    case 4:
      return CipherMode::Cfb;
    case 8:
      return CipherMode::Ofb;
    default:
      return std::nullopt;
  }
}

StreamError stream_update(CipherStream& stream, const Bytes& key, const Bytes& input, Bytes* output) {
  if (input.size() % kSm4BlockSize != 0) return StreamError::Length;
  if (!run_cipher(stream.mode, stream.encrypt, key, stream.chain, input, output)) return StreamError::Crypto;
  advance_chain(stream, input, *output);
  return StreamError::None;
}

StreamError stream_final(CipherStream& stream, const Bytes& key, const Bytes& input, Bytes* output) {
  const size_t partial = input.size() % kSm4BlockSize;
  if (stream.encrypt) {
    Bytes padded = input;
    // Example: 20 bytes leave 4 over, so twelve 0x0C bytes are appended to make 32. Nonempty
    // whole-block input with padding 1 is encrypted unpadded.
    if (stream.padding == 1 && (partial != 0 || input.empty())) {
      padded.insert(padded.end(), kSm4BlockSize - partial, static_cast<uint8_t>(kSm4BlockSize - partial));
    } else if (partial != 0 && !stream_mode(stream.mode)) {
      return StreamError::Length;
    }
    if (!run_cipher(stream.mode, true, key, stream.chain, padded, output)) return StreamError::Crypto;
    OPENSSL_cleanse(padded.data(), padded.size());
    return StreamError::None;
  }
  if (partial != 0 && (stream.padding == 1 || !stream_mode(stream.mode))) return StreamError::Length;
  if (!run_cipher(stream.mode, false, key, stream.chain, input, output)) return StreamError::Crypto;
  if (stream.padding == 1 && !output->empty()) {
    const uint8_t pad = output->back();
    bool valid = pad >= 1 && pad <= kSm4BlockSize;
    // Every one of the last pad bytes must equal pad; otherwise the output is returned as
    // decrypted.
    for (size_t i = 0; valid && i < pad; ++i) valid = (*output)[output->size() - 1 - i] == pad;
    if (valid) output->resize(output->size() - pad);
  }
  return StreamError::None;
}

StreamError mac_update(Bytes& chain, const Bytes& key, const Bytes& input) {
  if (input.size() % kSm4BlockSize != 0) return StreamError::Length;
  Bytes out;
  if (!run_cipher(CipherMode::Cbc, true, key, chain, input, &out)) return StreamError::Crypto;
  // The MAC chain becomes the last CBC output block; empty input leaves it unchanged.
  if (!out.empty()) chain.assign(out.end() - static_cast<long>(kSm4BlockSize), out.end());
  OPENSSL_cleanse(out.data(), out.size());
  return StreamError::None;
}

}  // namespace softtoken
