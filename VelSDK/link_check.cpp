// A trivial export that callers use to see that the library loaded and its calls work.
#include "velsdk_crypto.h"

extern "C" VEL_EXPORT int VEL_TEST(int a, int b) {
  // Wraps around like the two's-complement sum instead of overflowing.
  return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
