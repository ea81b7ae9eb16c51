// The token's cryptography, on OpenSSL 3.
#pragma once

#include <cstddef>
#include <cstdint>

namespace softtoken {

// Fills n bytes from OpenSSL's CSPRNG; false when it fails.
bool random_bytes(uint8_t* out, size_t n);

}  // namespace softtoken
