#include "envelope_format.h"

#include <cstring>

namespace velsdk {
namespace envelope {

namespace {

void put_u64le(unsigned char *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t get_u32le(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<unsigned char> new_header(std::size_t recipients, unsigned char type) {
  // For example, two recipients give H = 88 + 2 * 244 = 576. D is then 705 for the signed type 3
  // and 577 for any other type.
  const uint64_t h = header_length(recipients);
  std::vector<unsigned char> header(static_cast<std::size_t>(h), 0);
  header[0] = kMagic;
  header[1] = kVersion;
  // The label is copied without its terminating NUL, and the rest of its 64-byte field stays zero.
  std::memcpy(&header[kLabelOffset], kLabel, sizeof kLabel - 1);
  for (std::size_t at : kSeparatorOffsets) header[at] = kSeparator;
  header[kTypeOffset] = type;
  put_u64le(&header[kHeaderLengthOffset], h);
  put_u64le(&header[kDataMarkOffset], data_mark(h, type));
  return header;
}

HeaderFields parse_header(const unsigned char (&fixed)[kFixedHeader]) {
  // Only the low four bytes of H and D are read, although new_header writes eight.
  return HeaderFields{fixed[kTypeOffset], get_u32le(&fixed[kHeaderLengthOffset]), get_u32le(&fixed[kDataMarkOffset])};
}

}  // namespace envelope
}  // namespace velsdk
