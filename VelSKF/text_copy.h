// Bounded copy of NUL-terminated text into a fixed field: at most size - 1 bytes, always ended
// by a NUL, the rest of the field zero.
#ifndef VEL_SKF_TEXT_COPY_H
#define VEL_SKF_TEXT_COPY_H

#include <cstddef>
#include <cstring>

namespace vel {

inline void CopyText(char* field, std::size_t size, const char* text) {
  if (size == 0) return;
  std::memset(field, 0, size);
  if (text == nullptr) return;
  std::size_t length = 0;
  while (length + 1 < size && text[length] != '\0') ++length;
  std::memcpy(field, text, length);
}

}  // namespace vel

#endif  // VEL_SKF_TEXT_COPY_H
