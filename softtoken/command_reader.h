// Reads the fields of a command's data in order, never past its end: every read reports whether
// the field was there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"

namespace softtoken {

class CommandReader {
 public:
  explicit CommandReader(const Bytes& data) : data_(data) {}

  bool u16(uint16_t* out) {
    if (left() < 2) return fail();
    *out = get_be16(data_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t* out) {
    if (left() < 4) return fail();
    const uint8_t* p = data_.data() + pos_;
    *out =
        static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    pos_ += 4;
    return true;
  }
  bool bytes(size_t n, Bytes* out) {
    if (left() < n) return fail();
    out->assign(data_.begin() + static_cast<long>(pos_), data_.begin() + static_cast<long>(pos_ + n));
    pos_ += n;
    return true;
  }
  // A 4-byte length followed by that many bytes, at most `limit` of them.
  bool counted(size_t limit, Bytes* out) {
    uint32_t n = 0;
    if (!u32(&n) || n > limit) return fail();
    return bytes(n, out);
  }
  // Everything that is left.
  Bytes rest() {
    Bytes out(data_.begin() + static_cast<long>(pos_), data_.end());
    pos_ = data_.size();
    return out;
  }
  size_t left() const { return data_.size() - pos_; }
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && left() == 0; }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }

  const Bytes& data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace softtoken
