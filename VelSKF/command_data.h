// Assembling command data: big-endian numbers and names (their bytes without the NUL) appended
// to a growing buffer.
#ifndef VEL_SKF_COMMAND_DATA_H
#define VEL_SKF_COMMAND_DATA_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace vel {

using CommandData = std::vector<std::uint8_t>;

inline void AppendBe16(CommandData* out, std::uint32_t v) {
  out->push_back(static_cast<std::uint8_t>(v >> 8));
  out->push_back(static_cast<std::uint8_t>(v & 0xFF));
}

inline void AppendBe32(CommandData* out, std::uint32_t v) {
  AppendBe16(out, v >> 16);
  AppendBe16(out, v & 0xFFFF);
}

inline std::size_t TextLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

inline void AppendText(CommandData* out, const char* text) {
  const std::size_t length = TextLength(text);
  out->insert(out->end(), text, text + length);
}

}  // namespace vel

#endif  // VEL_SKF_COMMAND_DATA_H
