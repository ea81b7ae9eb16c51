// Files and the streaming of an envelope's data: the cipher runs on the calling thread and SM3 on
// the hasher's thread, over shared 4096-byte-aligned pieces, so each byte is read once.
#pragma once

#include <cstdint>
#include <cstdio>

#include "key_stream.h"
#include "piece_hasher.h"

namespace velsdk {

// Bytes per read: a multiple of the 4096-byte page.
constexpr std::size_t kPieceBytes = 256 * 1024;

// 64-bit positioning on every platform.
bool seek_to(std::FILE *file, uint64_t offset) noexcept;
// False for pipes and other streams that cannot go back.
bool can_seek(std::FILE *file) noexcept;

// A file opened for reading, closed on every path.
class InputFile {
 public:
  explicit InputFile(const char *path) noexcept;
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  std::FILE *get() const noexcept { return file_; }

 private:
  std::FILE *file_;
};

// A file created (or truncated) for writing. Unless kept, it is removed when the object goes, so
// that a failure leaves no partial output behind.
class OutputFile {
 public:
  explicit OutputFile(const char *path) noexcept;
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  std::FILE *get() const noexcept { return file_; }
  // Writes all of `n` bytes; false on a short write.
  bool write(const void *data, std::size_t n) noexcept;
  // Flushes and closes; false when anything written earlier or now failed.
  bool finish() noexcept;
  // The file stays when the object goes.
  void keep() noexcept { keep_ = true; }

 private:
  const char *path_;
  std::FILE *file_;
  bool opened_;  // only a file this object created is ever removed
  bool keep_ = false;
};

enum class StreamStatus { kOk, kReadError, kWriteError, kCipherError };

// Which side of the stream is the plaintext that the hasher sees.
enum class Direction { kEncrypt, kDecrypt };

// Runs everything left in `in` through `stream` into `out`; the plaintext side goes to `hasher`
// (ignored when inactive). The hasher has taken in every piece when this returns.
StreamStatus stream_pieces(std::FILE *in, std::FILE *out, KeyStream &stream, PieceHasher &hasher,
                           Direction direction);

// SM3 of everything left in `in`; false on a read error.
bool hash_rest(std::FILE *in, unsigned char *digest);

}  // namespace velsdk
