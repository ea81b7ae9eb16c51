// SM3 over a stream of pieces on a thread of its own, so that hashing runs beside the cipher.
// The caller hands over pieces in order and keeps each piece's bytes unchanged until the hasher
// has taken it in (wait_pending_at_most). Without a thread (none could be started) it hashes
// each piece in submit().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "gcry_handles.h"

namespace velsdk {

class PieceHasher {
 public:
  static constexpr std::size_t kMaxPending = 8;

  // An inactive hasher ignores everything (nothing to verify or sign).
  explicit PieceHasher(bool active) noexcept;
  ~PieceHasher();
  PieceHasher(const PieceHasher &) = delete;
  PieceHasher &operator=(const PieceHasher &) = delete;

  bool active() const noexcept { return static_cast<bool>(md_); }
  // Queues a piece; at most kMaxPending pieces may wait (call wait_pending_at_most first).
  void submit(const unsigned char *data, std::size_t n) noexcept;
  // Blocks until no more than `count` submitted pieces are still being hashed or waiting.
  void wait_pending_at_most(std::size_t count) noexcept;
  // Waits for every piece and writes the 32-byte digest; false when inactive.
  bool finish(unsigned char *digest) noexcept;

 private:
  struct Piece {
    const unsigned char *data;
    std::size_t size;
  };
  void run() noexcept;

  Md md_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Piece queue_[kMaxPending] = {};
  std::size_t head_ = 0;   // next piece to hash
  std::size_t count_ = 0;  // pieces queued, the one being hashed included
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace velsdk
