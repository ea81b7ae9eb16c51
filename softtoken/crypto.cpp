/*
 * Fills buffers from RAND_bytes, whose int length caps one request at INT_MAX bytes.
 */
#include "crypto.h"

#include <openssl/rand.h>

#include <climits>

namespace softtoken {

bool random_bytes(uint8_t* out, size_t n) {
  if (n == 0) return true;
  if (n > static_cast<size_t>(INT_MAX)) return false;
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

}  // namespace softtoken
