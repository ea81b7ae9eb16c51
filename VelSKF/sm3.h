// SM3 hash (GB/T 32905), the library's own: it protects PINs and needs no crypto library.
#ifndef VEL_SKF_SM3_H
#define VEL_SKF_SM3_H

#include <cstddef>
#include <cstdint>

namespace vel {

constexpr std::size_t kSm3DigestSize = 32;

void Sm3(const std::uint8_t* data, std::size_t length, std::uint8_t digest[kSm3DigestSize]);

}  // namespace vel

#endif  // VEL_SKF_SM3_H
