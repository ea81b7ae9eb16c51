// SM3 hash (GB/T 32905), the library's own: it protects PINs and needs no crypto library.
#ifndef VEL_SKF_SM3_H
#define VEL_SKF_SM3_H

#include <cstddef>
#include <cstdint>

namespace vel {

constexpr std::size_t kSm3DigestSize = 32;
constexpr std::size_t kSm3BlockSize = 64;
extern const std::uint32_t kSm3InitialValue[8];

// One compression step: folds a 64-byte block into the chaining value `v`. Shared with the SDK,
// whose SM3 context keeps its state in caller storage.
void Sm3Compress(std::uint32_t v[8], const std::uint8_t block[kSm3BlockSize]);

void Sm3(const std::uint8_t* data, std::size_t length, std::uint8_t digest[kSm3DigestSize]);

}  // namespace vel

#endif  // VEL_SKF_SM3_H
