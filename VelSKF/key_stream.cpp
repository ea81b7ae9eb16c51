/*
 * Manages a CscKey's queue of pending cipher input. StreamAppend adds bytes at writePos and grows
 * the storage when it is full. StreamReady and StreamDecryptReady report how many bytes, in whole
 * blocks, can be processed now, and StreamConsume drops bytes from the front. Old storage is wiped
 * before it is replaced or released.
 */
#include "key_stream.h"

#include <cstring>
#include <vector>

#include "secure_wipe.h"

namespace vel {

namespace {

void WipeStorage(std::vector<std::uint8_t>& storage) { SecureWipe(storage.data(), storage.size()); }

}  // namespace

void StreamReset(CscKey& key, std::uint32_t capacity, std::uint32_t block_size) {
  WipeStorage(key.buffer);
  key.buffer.assign(capacity, 0);
  key.readPos = key.writePos = 0;
  key.capacity = capacity;
  key.blockSize = block_size;
}

std::uint32_t StreamUsed(const CscKey& key) { return key.writePos - key.readPos; }

void StreamAppend(CscKey& key, const std::uint8_t* data, std::uint32_t n) {
  if (n == 0) return;
  const std::uint32_t used = StreamUsed(key);
  // Growth example: used 10, n 20, capacity 16, chunkLimit 64 gives a 94-byte buffer with the 10
  // live bytes moved to index 0.
  if (key.capacity < used + n) {
    std::vector<std::uint8_t> grown(static_cast<std::size_t>(used) + n + key.chunkLimit, 0);
    if (used > 0) std::memcpy(grown.data(), key.buffer.data() + key.readPos, used);
    WipeStorage(key.buffer);
    key.buffer.swap(grown);
    key.capacity = static_cast<std::uint32_t>(key.buffer.size());
    key.readPos = 0;
    key.writePos = used;
  }
  std::memcpy(key.buffer.data() + key.writePos, data, n);
  key.writePos += n;
}

std::uint32_t StreamReady(const CscKey& key) {
  const std::uint32_t used = StreamUsed(key);
  // Returns 0 until at least one full block is queued, and also when no block size is set.
  if (key.blockSize == 0 || used < key.blockSize) return 0;
  // Example: blockSize 16, used 40, chunkLimit 256 gives 32; at 256 or more queued bytes exactly
  // chunkLimit is returned.
  if (used < key.chunkLimit) return used / key.blockSize * key.blockSize;
  return key.chunkLimit;
}

std::uint32_t StreamDecryptReady(const CscKey& key) {
  const std::uint32_t ready = StreamReady(key);
  if (key.padding != 1) return ready;
  // With padding 1, one block is held back: ready 32 gives 16, and ready 16 gives 0.
  return ready >= kCipherBlockSize ? ready - kCipherBlockSize : 0;
}

void StreamConsume(CscKey& key, std::uint32_t n) {
  const std::uint32_t used = StreamUsed(key);
  // Consuming nothing or more than is queued leaves the queue unchanged.
  if (n == 0 || used < n) return;
  std::uint8_t* base = key.buffer.data() + key.readPos;
  std::memmove(base, base + n, used - n);
  // The freed tail is zeroed so consumed input does not linger past writePos.
  std::memset(base + (used - n), 0, n);
  key.writePos -= n;
}

void StreamRelease(CscKey& key) {
  WipeStorage(key.buffer);
  // Swapping with an empty vector frees the storage itself, not just its contents.
  std::vector<std::uint8_t>().swap(key.buffer);
  key.readPos = key.writePos = 0;
  key.capacity = 0;
  key.blockSize = 0;
}

}  // namespace vel
