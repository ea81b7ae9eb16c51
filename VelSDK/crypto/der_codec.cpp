/*
 * Writes and reads the DER subset used for SM2: the writers append tag-length-value elements to a
 * byte vector, and the Reader walks a buffer with a cursor and a count of bytes left. Every Reader
 * method goes through element, which checks the tag and a minimal definite length and moves the
 * cursor only on success, so a failed read leaves the reader where it was. sequence hands back a
 * second Reader confined to the body, and callers use at_end to refuse trailing bytes.
 */
#include "der_codec.h"

#include <cstring>

namespace velsdk {
namespace der {
namespace {

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kSequence = 0x30;

// Lengths below 0x80 take one byte; longer ones are 0x80 plus the count of big-endian length
// bytes, gathered low byte first and emitted reversed, so 300 becomes 82 01 2C.
void put_header(std::vector<unsigned char> &out, unsigned char tag, std::size_t len) {
  out.push_back(tag);
  if (len < 0x80) {
    out.push_back(static_cast<unsigned char>(len));
    return;
  }
  unsigned char bytes[sizeof(std::size_t)];
  std::size_t n = 0;
  for (std::size_t v = len; v != 0; v >>= 8) bytes[n++] = static_cast<unsigned char>(v & 0xFF);
  out.push_back(static_cast<unsigned char>(0x80 | n));
  while (n) out.push_back(bytes[--n]);
}

}  // namespace

void put_integer(std::vector<unsigned char> &out, const unsigned char *magnitude, std::size_t len) {
  // Leading zero bytes are dropped first; a zero value or a set top bit then gets one 00 byte, so
  // 32 zero bytes encode as 02 01 00 and a magnitude starting 9A as 02 21 00 9A followed by the
  // rest.
  while (len > 0 && magnitude[0] == 0) {
    ++magnitude;
    --len;
  }
  const bool pad = len == 0 || (magnitude[0] & 0x80) != 0;  // zero, or a set top bit read as a sign
  put_header(out, kInteger, len + (pad ? 1 : 0));
  if (pad) out.push_back(0);
  out.insert(out.end(), magnitude, magnitude + len);
}

void put_octets(std::vector<unsigned char> &out, const unsigned char *data, std::size_t len) {
  put_header(out, kOctetString, len);
  out.insert(out.end(), data, data + len);
}

std::vector<unsigned char> sequence(const std::vector<unsigned char> &content) {
  std::vector<unsigned char> out;
  // Room for the tag and up to five length bytes ahead of the content.
  out.reserve(content.size() + 6);
  put_header(out, kSequence, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

bool Reader::element(unsigned char tag, const unsigned char *&body, std::size_t &len) {
  if (left_ < 2 || p_[0] != tag) return false;
  std::size_t pos = 2;
  std::size_t n = p_[1];
  if (n & 0x80) {
    const std::size_t count = n & 0x7F;
    // Indefinite lengths are not DER; more than four length bytes cannot describe our inputs.
    if (count == 0 || count > 4 || left_ - 2 < count) return false;
    // count is at least one and no more than left_ - 2, so p_[2] is inside the input.
    if (p_[2] == 0) return false;  // leading zero byte: not minimal
    n = 0;
    for (std::size_t i = 0; i < count; ++i) n = (n << 8) | p_[2 + i];
    // For example 81 7F is refused while 81 80 is accepted.
    if (n < 0x80) return false;  // would have fitted the short form
    pos += count;
  }
  // Compared as a subtraction so that pos + n cannot overflow.
  if (n > left_ - pos) return false;
  body = p_ + pos;
  len = n;
  p_ += pos + n;
  left_ -= pos + n;
  return true;
}

bool Reader::sequence(Reader &inner) {
  const unsigned char *body = nullptr;
  std::size_t len = 0;
  if (!element(kSequence, body, len)) return false;
  inner = Reader(body, len);
  return true;
}

bool Reader::integer32(unsigned char out[32]) {
  const unsigned char *body = nullptr;
  std::size_t len = 0;
  if (!element(kInteger, body, len) || len == 0) return false;
  if (body[0] & 0x80) return false;  // negative
  // One leading zero is allowed only to clear a set top bit, so 00 9A passes and 00 7F fails; a
  // lone 00 is left as the value zero.
  if (body[0] == 0 && len > 1) {
    if ((body[1] & 0x80) == 0) return false;  // superfluous leading zero
    ++body;
    --len;
  }
  if (len > 32) return false;
  std::memset(out, 0, 32 - len);
  std::memcpy(out + (32 - len), body, len);
  return true;
}

// No copy is made: data stays valid only as long as the input buffer.
bool Reader::octets(const unsigned char *&data, std::size_t &len) { return element(kOctetString, data, len); }

}  // namespace der
}  // namespace velsdk
