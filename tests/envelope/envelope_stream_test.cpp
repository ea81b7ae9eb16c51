// The envelope's streaming parts on their own: the key stream at offsets around 4 GiB (which a
// real file would take gigabytes to reach), the piece pipeline started there, and the hasher.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "envelope_stream.h"
#include "velsdk_crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  VEL_GMSSL_GenRandom(b.data(), static_cast<uint32_t>(n));
  return b;
}

// Key-stream bytes [offset, offset + n) through the one-call export.
Bytes reference_stream(const Bytes &key, uint64_t offset, std::size_t n) {
  Bytes zeros(n), out(n);
  VEL_GMSSL_SM4CtrEncrypt(key.data(), offset, zeros.data(), static_cast<uint32_t>(n), out.data());
  return out;
}

Bytes stream_bytes(const Bytes &key, uint64_t offset, std::size_t n) {
  velsdk::KeyStream stream(key.data(), offset);
  Bytes out(n);
  EXPECT_TRUE(stream.apply(out.data(), out.data(), n));
  EXPECT_EQ(stream.position(), offset + n);
  return out;
}

constexpr uint64_t k4GiB = uint64_t{1} << 32;

TEST(KeyStream, MatchesTheOffsetAddressedCipherAnywhere) {
  const Bytes key = random_bytes(16);
  for (uint64_t offset : {uint64_t{0}, uint64_t{7}, uint64_t{4096}, k4GiB - 40, k4GiB - 16, k4GiB, k4GiB + 3,
                          (uint64_t{1} << 40) + 9}) {
    EXPECT_EQ(stream_bytes(key, offset, 100), reference_stream(key, offset, 100)) << offset;
  }
  // In pieces: one object continues where the last piece stopped, also inside a block.
  velsdk::KeyStream stream(key.data(), k4GiB - 21);
  Bytes pieces(64);
  ASSERT_TRUE(stream.apply(pieces.data(), pieces.data(), 5));
  ASSERT_TRUE(stream.apply(pieces.data() + 5, pieces.data() + 5, 59));
  EXPECT_EQ(pieces, reference_stream(key, k4GiB - 21, 64));
}

// Past 4 GiB the stream goes on with block 2^28, never back to block 0: no key-stream byte is
// used twice in one file.
TEST(KeyStream, DoesNotWrapAt4GiB) {
  const Bytes key = random_bytes(16);
  const Bytes at_start = stream_bytes(key, 0, 64);
  const Bytes past = stream_bytes(key, k4GiB, 64);
  EXPECT_NE(past, at_start);
  // Byte 2^32 is the first byte of block 2^28.
  EXPECT_EQ(Bytes(past.begin(), past.begin() + 16), reference_stream(key, k4GiB, 16));
}

class PiecePipeline : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string &p : {in_, out_}) std::remove(p.c_str());
  }
  const std::string tag_ = std::to_string(random_bytes(1)[0]) + std::to_string(random_bytes(1)[0]) +
                          std::to_string(random_bytes(1)[0]);
  std::string in_ = ::testing::TempDir() + "velsdk-stream-in-" + tag_,
              out_ = ::testing::TempDir() + "velsdk-stream-out-" + tag_;
};

// The pipeline started just below 4 GiB: every piece at its own offset, the hasher seeing the
// plaintext, in both directions.
TEST_F(PiecePipeline, StartedNear4GiBMatchesPieceByPieceEncryption) {
  const Bytes key = random_bytes(16);
  const uint64_t start = k4GiB - 3 * velsdk::kPieceBytes - 5;
  const Bytes plain = random_bytes(5 * velsdk::kPieceBytes + 123);
  std::FILE *f = std::fopen(in_.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(plain.data(), 1, plain.size(), f);
  std::fclose(f);

  Bytes expected(plain.size());
  for (std::size_t at = 0; at < plain.size(); at += 4096) {
    const std::size_t n = plain.size() - at < 4096 ? plain.size() - at : 4096;
    VEL_GMSSL_SM4CtrEncrypt(key.data(), start + at, plain.data() + at, static_cast<uint32_t>(n), expected.data() + at);
  }
  unsigned char expected_digest[32];
  VEL_SM3_CTX ctx;
  VEL_GMSSL_SM3Init(&ctx);
  VEL_GMSSL_SM3Update(&ctx, plain.data(), static_cast<uint32_t>(plain.size()));
  VEL_GMSSL_SM3Finaly(&ctx, expected_digest);

  for (auto direction : {velsdk::Direction::kEncrypt, velsdk::Direction::kDecrypt}) {
    const bool encrypt = direction == velsdk::Direction::kEncrypt;
    if (!encrypt) {
      std::FILE *c = std::fopen(in_.c_str(), "wb");
      std::fwrite(expected.data(), 1, expected.size(), c);
      std::fclose(c);
    }
    std::FILE *in = std::fopen(in_.c_str(), "rb");
    std::FILE *out = std::fopen(out_.c_str(), "wb");
    ASSERT_TRUE(in && out);
    velsdk::KeyStream stream(key.data(), start);
    velsdk::PieceHasher hasher(true);
    EXPECT_EQ(velsdk::stream_pieces(in, out, stream, hasher, direction), velsdk::StreamStatus::kOk);
    std::fclose(in);
    std::fclose(out);
    unsigned char digest[32];
    ASSERT_TRUE(hasher.finish(digest));
    EXPECT_EQ(Bytes(digest, digest + 32), Bytes(expected_digest, expected_digest + 32)) << encrypt;
    EXPECT_EQ(stream.position(), start + plain.size());

    Bytes result(plain.size() + 1);
    std::FILE *r = std::fopen(out_.c_str(), "rb");
    result.resize(std::fread(result.data(), 1, result.size(), r));
    std::fclose(r);
    EXPECT_EQ(result, encrypt ? expected : plain) << encrypt;
  }
}

TEST(PieceHasher, ManySmallPiecesInOrder) {
  const Bytes data = random_bytes(100000);
  velsdk::PieceHasher hasher(true);
  for (std::size_t at = 0; at < data.size(); at += 997) {
    hasher.wait_pending_at_most(velsdk::PieceHasher::kMaxPending - 1);
    hasher.submit(data.data() + at, std::min<std::size_t>(997, data.size() - at));
  }
  unsigned char digest[32], expected[32];
  ASSERT_TRUE(hasher.finish(digest));
  VEL_SM3_CTX ctx;
  VEL_GMSSL_SM3Init(&ctx);
  VEL_GMSSL_SM3Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
  VEL_GMSSL_SM3Finaly(&ctx, expected);
  EXPECT_EQ(Bytes(digest, digest + 32), Bytes(expected, expected + 32));
  velsdk::PieceHasher inactive(false);
  EXPECT_FALSE(inactive.finish(digest));
}

}  // namespace
