// The SM4 counter-mode key stream of the envelope, addressed by a 64-bit byte offset: block j of
// the stream is SM4_K(j as a 128-bit big-endian number). One object runs a whole file, so the key
// is expanded once, and positions past 4 GiB keep counting instead of returning to block 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gcry_handles.h"

namespace velsdk {

class KeyStream {
 public:
  // `key` is 16 bytes; the stream starts at byte `offset`.
  KeyStream(const unsigned char *key, uint64_t offset) noexcept;
  // False when libgcrypt refused the cipher; nothing is then transformed.
  bool ready() const noexcept { return ready_; }
  // XORs the next `n` key-stream bytes into `in`, writing `out` (`in` == `out` is allowed).
  bool apply(const unsigned char *in, unsigned char *out, std::size_t n) noexcept;
  uint64_t position() const noexcept { return position_; }

 private:
  Cipher cipher_;
  uint64_t position_;
  bool ready_ = false;
};

}  // namespace velsdk
