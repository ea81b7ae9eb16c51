// SM4 block cipher (GB/T 32907), the library's own: it protects PINs and needs no crypto library.
#ifndef VEL_SKF_SM4_H
#define VEL_SKF_SM4_H

#include <cstddef>
#include <cstdint>

namespace vel {

constexpr std::size_t kSm4BlockSize = 16;
constexpr std::size_t kSm4KeySize = 16;

class Sm4 {
 public:
  explicit Sm4(const std::uint8_t key[kSm4KeySize]);
  ~Sm4();
  Sm4(const Sm4&) = delete;
  Sm4& operator=(const Sm4&) = delete;

  // One block; `in` and `out` may be the same buffer.
  void Encrypt(const std::uint8_t in[kSm4BlockSize], std::uint8_t out[kSm4BlockSize]) const;
  void Decrypt(const std::uint8_t in[kSm4BlockSize], std::uint8_t out[kSm4BlockSize]) const;

 private:
  std::uint32_t rk_[32];
};

}  // namespace vel

#endif  // VEL_SKF_SM4_H
