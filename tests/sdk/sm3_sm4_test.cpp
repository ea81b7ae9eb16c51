// SM3 and SM4 counter mode: known answers, streaming by pieces, files, and refused arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk_test_util.h"

using namespace sdktest;

namespace {

// Hex text for the 16-byte SM4 key; from_hex turns it into bytes in the known-answer test.
const char kSm4Key[] = "0123456789abcdeffedcba9876543210";

// Hashes data with Init, then Updates of at most piece bytes each, then Finaly, and returns the
// digest as hex. piece must be nonzero or the loop never advances. For empty data the loop body
// never runs, so only Init and Finaly are called.
std::string sm3_context_hex(const Bytes &data, std::size_t piece) {
  VEL_SM3_CTX ctx;
  EXPECT_EQ(VEL_GMSSL_SM3Init(&ctx), 0);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    // The last piece is the remainder: with 10 bytes and piece 4 the Updates are 4, 4 and then 2
    // at offset 8.
    const std::size_t n = data.size() - at < piece ? data.size() - at : piece;
    EXPECT_EQ(VEL_GMSSL_SM3Update(&ctx, data.data() + at, static_cast<uint32_t>(n)), 0);
  }
  unsigned char digest[32];
  EXPECT_EQ(VEL_GMSSL_SM3Finaly(&ctx, digest), 0);
  return to_hex(digest, 32);
}

// Writes data to a temporary file and hashes it through SM3File, so the file path can be compared
// with the context path.
std::string sm3_file_hex(const Bytes &data) {
  TempFile f(data);
  unsigned char digest[32];
  EXPECT_EQ(VEL_GMSSL_SM3File(f.path().c_str(), digest), 0);
  return to_hex(digest, 32);
}

// Encrypts in with SM4 counter mode starting at byte offset offset of the key stream, into an
// output of the same length. A zero-length in is refused with 1, so callers pass at least one
// byte.
Bytes ctr(const Bytes &key, uint64_t offset, const Bytes &in) {
  Bytes out(in.size());
  EXPECT_EQ(VEL_GMSSL_SM4CtrEncrypt(key.data(), offset, in.data(), static_cast<uint32_t>(in.size()), out.data()), 0);
  return out;
}

struct Sm3Case {
  std::string message;
  const char *digest;
};

TEST(Sm3, KnownAnswersThroughContextAndFile) {
  const Sm3Case cases[] = {
      {"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
      {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
       "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
  };
  for (const Sm3Case &c : cases) {
    const Bytes data(c.message.begin(), c.message.end());
    // The empty message gets piece 1 only to keep the loop step nonzero; with no bytes no Update
    // is made.
    EXPECT_EQ(sm3_context_hex(data, data.empty() ? 1 : data.size()), c.digest) << '"' << c.message << '"';
    EXPECT_EQ(sm3_file_hex(data), c.digest) << '"' << c.message << '"';
  }
}

TEST(Sm3, PiecesOfEverySizeGiveTheOneShotDigest) {
  // Lengths around the 55/56/64-byte padding boundaries and several blocks, in odd pieces.
  for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 4097u, 10000u}) {
    const Bytes data = random_bytes(len);
    // The reference digest feeds all len bytes in a single Update, and the file digest and every
    // split must equal it.
    const std::string whole = sm3_context_hex(data, len);
    EXPECT_EQ(sm3_file_hex(data), whole) << len;
    for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 333u}) EXPECT_EQ(sm3_context_hex(data, piece), whole) << len << '/' << piece;
  }
}

// A context copied with memcpy halfway through must carry on independently. The copy and the
// original each finish with the same last 100 bytes and must match the one-shot digest. Return
// codes are not checked here.
TEST(Sm3, ContextIsPlainDataThatCanBeCopied) {
  const Bytes data = random_bytes(200);
  VEL_SM3_CTX ctx;
  VEL_GMSSL_SM3Init(&ctx);
  VEL_GMSSL_SM3Update(&ctx, data.data(), 100);
  VEL_SM3_CTX copy;
  std::memcpy(&copy, &ctx, sizeof ctx);
  VEL_GMSSL_SM3Update(&copy, data.data() + 100, 100);
  unsigned char a[32], b[32];
  VEL_GMSSL_SM3Finaly(&copy, a);
  VEL_GMSSL_SM3Update(&ctx, data.data() + 100, 100);
  VEL_GMSSL_SM3Finaly(&ctx, b);
  EXPECT_EQ(to_hex(a, 32), to_hex(b, 32));
  EXPECT_EQ(to_hex(a, 32), sm3_context_hex(data, 200));
}

TEST(Sm3, UninitialisedContextIsNotOverrun) {
  VEL_SM3_CTX ctx;
  std::memset(&ctx, 0xA5, sizeof ctx);  // fill count far beyond the block
  const Bytes data = random_bytes(100);
  // Only the return codes are checked; a digest from a garbage state has no expected value.
  EXPECT_EQ(VEL_GMSSL_SM3Update(&ctx, data.data(), 100), 0);
  unsigned char digest[32];
  EXPECT_EQ(VEL_GMSSL_SM3Finaly(&ctx, digest), 0);
}

TEST(Sm3, FileErrors) {
  unsigned char digest[32];
  std::memset(digest, 0x5A, sizeof digest);
  // A path that cannot be opened returns 4 and leaves the digest buffer untouched, so it still
  // holds the 0x5A fill. A null path or null digest returns 1.
  EXPECT_EQ(VEL_GMSSL_SM3File("/nonexistent-dir/velsdk-missing-file", digest), 4);
  EXPECT_EQ(to_hex(digest, 32), to_hex(Bytes(32, 0x5A)));
  EXPECT_EQ(VEL_GMSSL_SM3File(nullptr, digest), 1);
  TempFile f(Bytes{1, 2, 3});
  EXPECT_EQ(VEL_GMSSL_SM3File(f.path().c_str(), nullptr), 1);
}

TEST(Sm4Ctr, KeyStreamKnownAnswers) {
  const Bytes key = from_hex(kSm4Key);
  // Block j of the key stream is SM4 of j as a 128-bit big-endian number.
  EXPECT_EQ(to_hex(ctr(key, 0, Bytes(48, 0))),
            "2677f46b09c122cc975533105bd4a22a4e595bf03f23bd10329baf5698e898ecb3136c044e95482d4f652e694f2741cd");
  // Across block 2^32 - 1 to 2^32 the counter keeps all 128 bits and does not wrap to block 0.
  const uint64_t block = 0xFFFFFFFFull;
  EXPECT_EQ(to_hex(ctr(key, block * 16, Bytes(32, 0))),
            "1634f567710952420198c96a639be9ef5fbf61816582c2e0b69773aa7c07d5f6");
  // These 16 bytes equal the second half of the previous 32. So a call starting at an offset
  // yields the same key stream as a longer call that reaches it.
  EXPECT_EQ(to_hex(ctr(key, (block + 1) * 16, Bytes(16, 0))), "5fbf61816582c2e0b69773aa7c07d5f6");
}

TEST(Sm4Ctr, PiecesAtTheirOffsetsEqualOneCall) {
  const Bytes key = random_bytes(16);
  const Bytes plain = random_bytes(10000);
  // The bases include the unaligned offsets 5 and 4096000 + 9 as well as 2^40, so the split pieces
  // start inside a block and beyond 32 bits.
  for (uint64_t base : {uint64_t{0}, uint64_t{5}, uint64_t{4096} * 1000 + 9, uint64_t{1} << 40}) {
    const Bytes whole = ctr(key, base, plain);
    Bytes pieces(plain.size());
    for (std::size_t at : {0u, 4096u, 8192u}) {
      // The three pieces are 4096, 4096 and the 1808-byte remainder of 10000.
      const std::size_t n = at == 8192 ? plain.size() - at : 4096;
      ASSERT_EQ(VEL_GMSSL_SM4CtrEncrypt(key.data(), base + at, plain.data() + at, static_cast<uint32_t>(n),
                                        pieces.data() + at),
                0);
    }
    EXPECT_EQ(pieces, whole) << base;
    // Any small piece anywhere, including inside one block and across a block boundary.
    for (std::size_t at : {7u, 15u, 16u, 4090u, 9990u}) {
      const Bytes part(plain.begin() + at, plain.begin() + at + 3);
      // A 3-byte slice at offset 15 crosses a 16-byte block boundary, and one at 7 sits inside a
      // block. Each must equal the same slice of the whole result.
      EXPECT_EQ(ctr(key, base + at, part), Bytes(whole.begin() + at, whole.begin() + at + 3)) << base << '+' << at;
    }
    // Decryption is the same transformation, and works in place.
    Bytes back = whole;
    // Input and output are the same buffer.
    EXPECT_EQ(VEL_GMSSL_SM4CtrDecrypt(key.data(), base, back.data(), static_cast<uint32_t>(back.size()), back.data()), 0);
    EXPECT_EQ(back, plain);
  }
}

TEST(Sm4Ctr, RefusedArguments) {
  const Bytes key = random_bytes(16);
  Bytes in(16, 1), out(16, 0xEE);
  EXPECT_EQ(VEL_GMSSL_SM4CtrEncrypt(nullptr, 0, in.data(), 16, out.data()), 1);
  EXPECT_EQ(VEL_GMSSL_SM4CtrEncrypt(key.data(), 0, nullptr, 16, out.data()), 1);
  EXPECT_EQ(VEL_GMSSL_SM4CtrEncrypt(key.data(), 0, in.data(), 16, nullptr), 1);
  // A zero length is refused with 1 rather than treated as nothing to do.
  EXPECT_EQ(VEL_GMSSL_SM4CtrEncrypt(key.data(), 0, in.data(), 0, out.data()), 1);
  // The decrypt export reports nothing, and writes nothing when it refuses.
  EXPECT_EQ(VEL_GMSSL_SM4CtrDecrypt(key.data(), 0, nullptr, 16, out.data()), 0);
  EXPECT_EQ(out, Bytes(16, 0xEE));
}

TEST(Random, FillsAndReportsOne) {
  Bytes a(64, 0), b(64, 0);
  // GenRandom reports success as 1, unlike the other exports, and reports 0 for a null buffer.
  EXPECT_EQ(VEL_GMSSL_GenRandom(a.data(), 64), 1);
  EXPECT_EQ(VEL_GMSSL_GenRandom(b.data(), 64), 1);
  // Two 64-byte fills are expected to differ and to be nonzero.
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(64, 0));
  EXPECT_EQ(VEL_GMSSL_GenRandom(nullptr, 16), 0);
}

TEST(LinkCheck, AddsItsArguments) {
  // VEL_TEST only adds its two arguments; it shows the library links.
  EXPECT_EQ(VEL_TEST(2, 40), 42);
  EXPECT_EQ(VEL_TEST(-5, 3), -2);
}

}  // namespace
