// SM4 in ECB, CBC, CFB (128-bit feedback) and OFB across several commands. A stream keeps only
// plain bytes between commands (the mode, the padding type and the chaining value), so it can be
// copied and kept beside the token's other state. Updates take whole 16-byte blocks; the final
// step may take a partial block:
//   - padding type 1: a final piece shorter than a block, or an empty one, is padded PKCS#7-style
//     to a whole block (an empty final piece becomes a block of sixteen 0x10 bytes); a final piece
//     of whole blocks is encrypted as it is. Decryption removes a valid PKCS#7 padding from the
//     last block and leaves a block without one as it is;
//   - padding type 0: ECB and CBC take whole blocks only; CFB and OFB take any length.
// The MAC is the SM4 CBC-MAC: the chaining value after the last block, starting from the IV.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.h"

namespace softtoken {

constexpr size_t kSm4BlockSize = 16;
constexpr size_t kSm4KeySize = 16;

enum class CipherMode : uint8_t { Ecb = 1, Cbc = 2, Cfb = 4, Ofb = 8 };

// The mode of an algorithm identifier (its low four bits); nullopt for none of the four.
std::optional<CipherMode> cipher_mode_of(uint32_t alg_id);

struct CipherStream {
  bool encrypt = true;
  CipherMode mode = CipherMode::Ecb;
  uint32_t padding = 0;
  Bytes chain;  // the IV, then the chaining value (16 bytes; unused in ECB)
};

enum class StreamError { None, Length, Crypto };

// Runs `input` (whole blocks) through the stream; the output has the same length.
StreamError stream_update(CipherStream& stream, const Bytes& key, const Bytes& input, Bytes* output);
// The last piece, padded or unpadded as described above; ends the stream.
StreamError stream_final(CipherStream& stream, const Bytes& key, const Bytes& input, Bytes* output);

// CBC-MAC: whole blocks chained into `chain` (16 bytes).
StreamError mac_update(Bytes& chain, const Bytes& key, const Bytes& input);

}  // namespace softtoken
