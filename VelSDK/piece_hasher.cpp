/*
 * An active hasher opens an SM3 digest and starts a worker that takes pieces from a ring of
 * kMaxPending slots under mutex_. The worker hashes each piece with the lock released. submit
 * writes at the ring's tail, and finish waits for an empty ring before reading the digest. The
 * destructor sets stopping_ and joins, and the worker hashes any queued pieces before it returns.
 */
#include "piece_hasher.h"

#include <cstring>
#include <system_error>

#include "gcry_setup.h"

namespace velsdk {

PieceHasher::PieceHasher(bool active) noexcept {
  if (!active || !crypto_ready()) return;
  md_ = open_sm3();
  if (!md_) return;
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error &) {
    // No second thread: submit() hashes in place.
  }
}

PieceHasher::~PieceHasher() {
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
}

void PieceHasher::run() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || count_ > 0; });
    if (count_ == 0) return;  // stopping, and nothing left
    const Piece piece = queue_[head_];
    // Unlocked while hashing so that submit can queue more. The piece stays counted in count_
    // until it is written, so wait_pending_at_most cannot return while its bytes are still being
    // read.
    lock.unlock();
    gcry_md_write(md_.get(), piece.data, piece.size);
    lock.lock();
    head_ = (head_ + 1) % kMaxPending;
    --count_;
    changed_.notify_all();
  }
}

void PieceHasher::submit(const unsigned char *data, std::size_t n) noexcept {
  if (!md_ || n == 0) return;
  if (!worker_.joinable()) {
    gcry_md_write(md_.get(), data, n);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return count_ < kMaxPending; });
  // Tail slot: with head_ 6 and count_ 3 it is (6 + 3) % 8 = 1.
  queue_[(head_ + count_) % kMaxPending] = Piece{data, n};
  ++count_;
  lock.unlock();
  changed_.notify_all();
}

void PieceHasher::wait_pending_at_most(std::size_t count) noexcept {
  if (!worker_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this, count] { return count_ <= count; });
}

bool PieceHasher::finish(unsigned char *digest) noexcept {
  if (!md_) return false;
  // Draining the ring first makes the digest cover every submitted piece.
  wait_pending_at_most(0);
  std::memcpy(digest, gcry_md_read(md_.get(), GCRY_MD_SM3), 32);
  return true;
}

}  // namespace velsdk
