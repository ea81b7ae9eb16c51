// Small byte helpers shared by the software token: big-endian numbers and hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace softtoken {

using Bytes = std::vector<uint8_t>;

inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Lower-case hex without separators.
std::string to_hex(const uint8_t* p, size_t n);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

// Parses even-length hex text (either case); nullopt on any other character.
std::optional<Bytes> from_hex(const std::string& text);

// Parses a decimal number of at most 20 digits that is not above `max`; false otherwise.
bool parse_decimal(const std::string& text, uint64_t max, uint64_t* out);

}  // namespace softtoken
