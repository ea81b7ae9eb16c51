/*
 * Moves an envelope's data through the key stream 256 KiB at a time. Plaintext pieces rotate
 * through a ring of four page-aligned slots, so the hasher can still be reading earlier pieces
 * while the next one is read and ciphered. The ciphertext side reuses a single buffer, because
 * each piece is written out before the next read. The destructor of DrainOnExit waits until no
 * piece is pending, on every return path of stream_pieces. OutputFile removes its regular file
 * unless keep() was called.
 */
#include "envelope_stream.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "gcry_setup.h"

namespace velsdk {

namespace {

constexpr std::size_t kPage = 4096;
// Pieces in flight between the cipher and the hasher.
constexpr std::size_t kSlots = 4;
// Before refilling a slot the loop waits until at most kSlots - 1 pieces are pending, so the
// hasher must be able to queue that many.
static_assert(kSlots <= PieceHasher::kMaxPending, "the hasher queues every slot");
static_assert(kPieceBytes % kPage == 0, "pieces are whole pages");

// Page-aligned storage.
class PageBuffer {
 public:
  // The buffer is over-allocated by one page so an aligned start always fits. For example, an
  // address that is 100 past a page boundary moves forward by 3996 bytes, and an already aligned
  // one moves by 0.
  explicit PageBuffer(std::size_t size) : raw_(new unsigned char[size + kPage]) {
    const auto address = reinterpret_cast<std::uintptr_t>(raw_.get());
    aligned_ = raw_.get() + (kPage - address % kPage) % kPage;
  }
  unsigned char *data() const { return aligned_; }

 private:
  std::unique_ptr<unsigned char[]> raw_;
  unsigned char *aligned_;
};

// Leaves the hasher with no reference into the buffers, whatever path leaves the stream.
class DrainOnExit {
 public:
  explicit DrainOnExit(PieceHasher &hasher) : hasher_(hasher) {}
  // Waits until nothing is pending, so no early return frees the buffers while the hasher still
  // reads them.
  ~DrainOnExit() { hasher_.wait_pending_at_most(0); }
  DrainOnExit(const DrainOnExit &) = delete;
  DrainOnExit &operator=(const DrainOnExit &) = delete;

 private:
  PieceHasher &hasher_;
};

}  // namespace

bool seek_to(std::FILE *file, uint64_t offset) noexcept {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool can_seek(std::FILE *file) noexcept {
#if defined(_WIN32)
  // Both a position query and a no-op seek must succeed, which a pipe fails.
  return _ftelli64(file) >= 0 && _fseeki64(file, 0, SEEK_CUR) == 0;
#else
  return ftello(file) >= 0 && fseeko(file, 0, SEEK_CUR) == 0;
#endif
}

InputFile::InputFile(const char *path) noexcept : file_(path ? std::fopen(path, "rb") : nullptr) {}

InputFile::~InputFile() {
  if (file_) std::fclose(file_);
}

OutputFile::OutputFile(const char *path) noexcept
    : path_(path), file_(path ? std::fopen(path, "wb") : nullptr), opened_(file_ != nullptr) {}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
  // Only a regular file is removed: an output such as /dev/full or a pipe is never unlinked.
  std::error_code ec;
  // `ec` keeps is_regular_file from throwing in a destructor. When the check errors it yields
  // false and nothing is removed.
  if (opened_ && !keep_ && std::filesystem::is_regular_file(path_, ec)) std::remove(path_);
}

bool OutputFile::write(const void *data, std::size_t n) noexcept {
  // A zero-length write succeeds without touching the stream.
  return n == 0 || std::fwrite(data, 1, n, file_) == n;
}

bool OutputFile::finish() noexcept {
  // ferror also catches a write that failed earlier and was never reported. Clearing file_ keeps
  // the destructor from closing the stream twice.
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  return ok;
}

StreamStatus stream_pieces(std::FILE *in, std::FILE *out, KeyStream &stream, PieceHasher &hasher,
                           Direction direction) {
  PageBuffer ring(kSlots * kPieceBytes);
  PageBuffer other(kPieceBytes);
  DrainOnExit drain(hasher);
  for (std::size_t i = 0;; ++i) {
    // The plaintext of piece i takes the ring slot of piece i - kSlots, once that one is hashed.
    unsigned char *plain = ring.data() + (i % kSlots) * kPieceBytes;
    unsigned char *cipher = other.data();
    // Limits the queue to kSlots - 1 pieces before slot i % kSlots is overwritten.
    hasher.wait_pending_at_most(kSlots - 1);
    const bool encrypt = direction == Direction::kEncrypt;
    const std::size_t got = std::fread(encrypt ? plain : cipher, 1, kPieceBytes, in);
    if (got == 0) break;
    if (encrypt) {
      // In the encrypt direction the hasher and the cipher both only read `plain`, so the piece
      // can be submitted before it is encrypted.
      hasher.submit(plain, got);
      if (!stream.apply(plain, cipher, got)) return StreamStatus::kCipherError;
    } else {
      if (!stream.apply(cipher, plain, got)) return StreamStatus::kCipherError;
      // In the decrypt direction the piece is submitted only after the cipher has produced its
      // plaintext.
      hasher.submit(plain, got);
    }
    if (std::fwrite(encrypt ? cipher : plain, 1, got, out) != got) return StreamStatus::kWriteError;
    // A short read means end of input or an error. Input that ends on a piece boundary, such as
    // 512 KiB, ends instead on the zero-byte read at the top of the loop.
    if (got < kPieceBytes) break;  // end of input (or an error, told apart below)
  }
  return std::ferror(in) ? StreamStatus::kReadError : StreamStatus::kOk;
}

bool hash_rest(std::FILE *in, unsigned char *digest) {
  PieceHasher hasher(true);
  if (!hasher.active()) return false;
  PageBuffer piece(kPieceBytes);
  std::size_t got;
  while ((got = std::fread(piece.data(), 1, kPieceBytes, in)) > 0) {
    hasher.submit(piece.data(), got);
    // The single buffer is reused, so each piece must be hashed before the next read overwrites
    // it.
    hasher.wait_pending_at_most(0);
  }
  return !std::ferror(in) && hasher.finish(digest);
}

}  // namespace velsdk
