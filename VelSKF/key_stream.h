// The streaming buffer of a session key: input waits here until whole blocks can go to the token,
// in pieces of at most the chunk limit. The buffered bytes always start at the front.
#ifndef VEL_SKF_KEY_STREAM_H
#define VEL_SKF_KEY_STREAM_H

#include <cstdint>

#include "skf_handles.h"

namespace vel {

constexpr std::uint32_t kCipherBlockSize = 16;

// Fresh storage of `capacity` zero bytes, nothing buffered, `block_size` set (a started stream).
void StreamReset(CscKey& key, std::uint32_t capacity, std::uint32_t block_size);
// Appends `n` bytes, growing the storage when needed.
void StreamAppend(CscKey& key, const std::uint8_t* data, std::uint32_t n);
std::uint32_t StreamUsed(const CscKey& key);
// How many bytes may go in the next command: 0 below one block, the whole blocks below the chunk
// limit, else the chunk limit.
std::uint32_t StreamReady(const CscKey& key);
// As StreamReady, but with padding type 1 the last whole block stays behind for the final step.
std::uint32_t StreamDecryptReady(const CscKey& key);
// Drops the first `n` buffered bytes.
void StreamConsume(CscKey& key, std::uint32_t n);
// Frees the storage (wiped); the stream is then not started.
void StreamRelease(CscKey& key);
// True between an initialisation and the release that ends the stream.
inline bool StreamStarted(const CscKey& key) { return key.blockSize != 0; }
inline const std::uint8_t* StreamData(const CscKey& key) { return key.buffer.data() + key.readPos; }

}  // namespace vel

#endif  // VEL_SKF_KEY_STREAM_H
