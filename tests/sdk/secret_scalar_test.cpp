// Secret scalars as the point multiplication sees them: flagged secure (libgcrypt's constant-time
// path) even when the host switched libgcrypt's secure memory off, and always of one bit length, so
// that the time of a multiplication does not tell how many leading zeros a nonce or key has. This
// program plays such a host: its main() sets libgcrypt up without secure memory before the SDK runs.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gcry_setup.h"
#include "sm2_curve.h"

namespace {

using namespace velsdk;
using namespace velsdk::sm2;

// n of the curve, and the scalars at the edges of the length fix: 1 (k + n below 2^256), n - 1
// (k + n above), and the values around 2^256 - n where k + n crosses 2^256.
const char kOrder[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

Mpi Hex(const std::string& hex) {
  gcry_mpi_t a = nullptr;
  EXPECT_EQ(gcry_mpi_scan(&a, GCRYMPI_FMT_HEX, hex.c_str(), 0, nullptr), 0u) << hex;
  return Mpi(a);
}

std::string ToHex(gcry_mpi_t a) {
  unsigned char* text = nullptr;
  EXPECT_EQ(gcry_mpi_aprint(GCRYMPI_FMT_HEX, &text, nullptr, a), 0u);
  std::string out(reinterpret_cast<char*>(text));
  gcry_free(text);
  return out;
}

TEST(SecretScalar, PrivateKeysAndNoncesAreSecureWithoutTheSecurePool) {
  ASSERT_TRUE(crypto_ready());
  ASSERT_NE(gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P), 0u);
  Curve c;
  ASSERT_TRUE(c.ok());
  unsigned char key[kCoordLen] = {};
  key[31] = 7;
  Mpi d = private_scalar(c, key, 0);
  ASSERT_TRUE(d);
  EXPECT_NE(gcry_mpi_get_flag(d.get(), GCRYMPI_FLAG_SECURE), 0) << "a private key";
  EXPECT_EQ(gcry_mpi_cmp_ui(d.get(), 7), 0);
  Mpi k = random_scalar(c, GCRY_STRONG_RANDOM, 0);
  ASSERT_TRUE(k);
  EXPECT_NE(gcry_mpi_get_flag(k.get(), GCRYMPI_FLAG_SECURE), 0) << "a nonce";
}

TEST(SecretScalar, EveryScalarGetsTheSameLengthAndTheSameProduct) {
  ASSERT_TRUE(crypto_ready());
  Curve c;
  ASSERT_TRUE(c.ok());
  Mpi n = Hex(kOrder);
  Mpi wrap = new_mpi();  // 2^256 - n: from here on k + n has 257 bits
  Mpi two256 = Hex("01" + std::string(64, '0'));
  gcry_mpi_sub(wrap.get(), two256.get(), n.get());
  Mpi below = new_mpi(), at = new_mpi(), top = new_mpi();
  gcry_mpi_sub_ui(below.get(), wrap.get(), 1);
  gcry_mpi_set(at.get(), wrap.get());
  gcry_mpi_sub_ui(top.get(), n.get(), 1);
  Mpi one = Hex("01"), small = Hex("FFFF"), half = Hex("80" + std::string(62, '0'));
  const gcry_mpi_t cases[] = {one.get(), small.get(), below.get(), at.get(), top.get(), half.get()};
  for (gcry_mpi_t k : cases) {
    Mpi fixed = fixed_length_scalar(c, k);
    ASSERT_TRUE(fixed) << ToHex(k);
    EXPECT_EQ(gcry_mpi_get_nbits(fixed.get()), kFixedScalarBits) << ToHex(k);
    EXPECT_NE(gcry_mpi_get_flag(fixed.get(), GCRYMPI_FLAG_SECURE), 0) << ToHex(k);
    unsigned char plain[kRawPubLen], hardened[kRawPubLen];
    Point expected = multiply(c, k, c.g());
    Point got = multiply_secret(c, k, c.g());
    ASSERT_TRUE(expected && got);
    ASSERT_TRUE(point_to_raw(c, expected.get(), plain));
    ASSERT_TRUE(point_to_raw(c, got.get(), hardened));
    EXPECT_EQ(std::memcmp(plain, hardened, sizeof plain), 0) << ToHex(k);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The host's set-up: no secure memory at all.
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
