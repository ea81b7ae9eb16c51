// Overwrites memory that held secret bytes (keys, PIN blocks, plaintexts) so that the compiler
// cannot drop the stores as dead.
#ifndef VEL_SKF_SECURE_WIPE_H
#define VEL_SKF_SECURE_WIPE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel {

inline void SecureWipe(void* memory, std::size_t length) {
  if (memory == nullptr) return;
  volatile unsigned char* p = static_cast<volatile unsigned char*>(memory);
  while (length-- > 0) *p++ = 0;
}

// Wipes a byte vector when the enclosing scope ends, on every path.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  ~WipeOnExit() { SecureWipe(bytes_.data(), bytes_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::vector<std::uint8_t>& bytes_;
};

}  // namespace vel

#endif  // VEL_SKF_SECURE_WIPE_H
