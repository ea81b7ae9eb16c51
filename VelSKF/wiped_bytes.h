// Wiping of buffers that held key bytes or plaintext, in a way the compiler keeps.
#ifndef VEL_SKF_WIPED_BYTES_H
#define VEL_SKF_WIPED_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel {

inline void WipeBytes(void* data, std::size_t length) {
  volatile std::uint8_t* p = static_cast<std::uint8_t*>(data);
  for (std::size_t i = 0; data != nullptr && i < length; ++i) p[i] = 0;
}

// A byte vector whose contents are wiped when it goes.
struct WipedBytes {
  WipedBytes() = default;
  explicit WipedBytes(std::size_t size) : bytes(size, 0) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { WipeBytes(bytes.data(), bytes.size()); }

  std::vector<std::uint8_t> bytes;
};

}  // namespace vel

#endif  // VEL_SKF_WIPED_BYTES_H
