// The DER subset of SM2 signatures and ciphertexts: SEQUENCE, non-negative INTEGER, OCTET STRING.
// The reader is strict: definite minimal lengths, minimal integers, nothing read past its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velsdk {
namespace der {

// Appends a non-negative INTEGER given as a big-endian magnitude of any length.
void put_integer(std::vector<unsigned char> &out, const unsigned char *magnitude, std::size_t len);
void put_octets(std::vector<unsigned char> &out, const unsigned char *data, std::size_t len);
// Wraps `content` in a SEQUENCE.
std::vector<unsigned char> sequence(const std::vector<unsigned char> &content);

class Reader {
 public:
  Reader(const unsigned char *data, std::size_t len) : p_(data), left_(len) {}

  // Reads a SEQUENCE; `inner` then reads its content.
  bool sequence(Reader &inner);
  // Reads a non-negative INTEGER that fits in 32 bytes, written right-aligned into `out`.
  bool integer32(unsigned char out[32]);
  // Reads an OCTET STRING; `data` points into the input.
  bool octets(const unsigned char *&data, std::size_t &len);
  bool at_end() const { return left_ == 0; }

 private:
  bool element(unsigned char tag, const unsigned char *&body, std::size_t &len);

  const unsigned char *p_;
  std::size_t left_;
};

}  // namespace der
}  // namespace velsdk
