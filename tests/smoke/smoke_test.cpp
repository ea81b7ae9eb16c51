#include <gtest/gtest.h>
#include <cstdint>

// The Windows build targets 32-bit code; the portable code assumes 32-bit ULONG on both.
TEST(Toolchain, PointerAndIntegerWidths) {
#if defined(_WIN32)
  EXPECT_EQ(sizeof(void*), 4u);
#endif
  EXPECT_EQ(sizeof(std::uint32_t), 4u);
}
