// The same results through the `openssl` command line, on files: SM3 (dgst -sm3), SM4-CTR with a
// zero IV (enc -sm4-ctr), SM2 signatures with a distinguishing ID (dgst -sm3 -sign/-verify
// -sigopt distid:...) and SM2 ciphertexts (pkeyutl -encrypt/-decrypt).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "openssl_keys.h"
#include "sdk_test_util.h"

using namespace sdktest;

namespace {

// The distinguishing ID is passed both to the SDK preprocess call and to openssl's distid sigopt.
// Both sides must hash the same 16 bytes into Z, or the signatures would not cross-verify.
const std::string kId = "1234567812345678";

// Output and errors are discarded, and std::system's raw status is returned. Callers only compare
// it with zero, so any nonzero status counts as failure, including a shell that could not start
// the command.
int run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Standard output is captured through popen, with stderr discarded. If popen fails the result is
// an empty string, which then fails the caller's comparison.
std::string run_output(const std::string &cmd) {
  std::string out;
  if (std::FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A file that cannot be opened reads as an empty vector.
Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Each test gets a fresh OpenSSL-generated SM2 key. Its raw forms go to k_ for the SDK calls, and
// its PEM forms go to two temporary files that the openssl commands read.
class OpensslCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // evp_generate fills k_.pri and k_.pub from the same key that is then written as PEM, so both
    // sides work with one key pair.
    key_ = evp_generate(k_.pri, k_.pub);
    ASSERT_TRUE(key_);
    ASSERT_TRUE(write_pem_files(key_.get(), private_pem_.path(), public_pem_.path()));
  }
  KeyPair k_;
  EvpKey key_;
  // Both key files are created empty with the member initializers and are overwritten with PEM
  // text in SetUp.
  TempFile private_pem_{Bytes(), "key"};
  TempFile public_pem_{Bytes(), "pub"};
};

TEST_F(OpensslCli, Sm3OfFilesMatchesDgst) {
  // The sizes cover an empty file, one byte, exactly one 4096-byte piece, one byte over it, and
  // just over 1 MiB.
  for (std::size_t n : {0u, 1u, 4096u, 4097u, (1u << 20) + 3}) {
    TempFile f(random_bytes(n));
    unsigned char digest[32];
    ASSERT_EQ(VEL_GMSSL_SM3File(f.path().c_str(), digest), 0);
    // With -r, dgst prints the lowercase hex digest before the file name, so the first 64
    // characters are the digest in the form to_hex produces.
    const std::string out = run_output("openssl dgst -sm3 -r '" + f.path() + "'");
    EXPECT_EQ(out.substr(0, 64), to_hex(digest, 32)) << n;
  }
}

TEST_F(OpensslCli, Sm4CtrOfFilesMatchesEncWithZeroIv) {
  for (std::size_t n : {1u, 4096u, 10000u, (1u << 20) + 5}) {
    const Bytes key = random_bytes(16);
    const Bytes data = random_bytes(n);
    TempFile in(data), out(Bytes(), "enc");
    // Streamed the way files are: 4096-byte pieces, each at its own stream offset.
    Bytes ours(n);
    // The second argument is the byte offset in the stream. For n = 10000 the pieces start at 0,
    // 4096 and 8192, with lengths 4096, 4096 and 1808.
    for (std::size_t at = 0; at < n; at += 4096) {
      const std::size_t len = n - at < 4096 ? n - at : 4096;
      ASSERT_EQ(VEL_GMSSL_SM4CtrEncrypt(key.data(), at, data.data() + at, static_cast<uint32_t>(len), ours.data() + at), 0);
    }
    // A zero IV starts openssl's counter at block 0, which matches the SDK at byte offset 0.
    ASSERT_EQ(run("openssl enc -sm4-ctr -K " + to_hex(key) + " -iv 00000000000000000000000000000000 -in '" +
                  in.path() + "' -out '" + out.path() + "'"),
              0);
    EXPECT_EQ(read_file(out.path()), ours) << n;
  }
}

TEST_F(OpensslCli, FileSignaturesBothWaysWithDistid) {
  const auto *id = reinterpret_cast<const unsigned char *>(kId.data());
  for (std::size_t n : {1u, 5000u, 70000u}) {
    TempFile data(random_bytes(n)), sig_file(Bytes(), "sig");
    Bytes e(32);
    uint64_t elen = 32;
    // e is computed once from the file, kId and the fixture's public key. It is reused to sign and
    // to check openssl's signature, until it is overwritten below.
    ASSERT_EQ(VEL_GMSSL_SM2_Signfile_preprocess(id, kId.size(), data.path().c_str(), e.data(), &elen, k_.pub.data()), 0);

    // Ours, verified by the command line; another ID is rejected.
    write_file(sig_file.path(), sm2_sign(k_.pri, e));
    // The trailing space lets each check append its own sigopt and file arguments.
    const std::string verify = "openssl dgst -sm3 -verify '" + public_pem_.path() + "' -signature '" +
                               sig_file.path() + "' ";
    EXPECT_EQ(run(verify + "-sigopt distid:" + kId + " '" + data.path() + "'"), 0) << n;
    // Another ID changes Z and therefore e, so openssl must refuse; only a nonzero status is
    // checked.
    EXPECT_NE(run(verify + "-sigopt distid:0000000000000000 '" + data.path() + "'"), 0) << n;

    // The command line's, verified here; under another ID it is rejected.
    ASSERT_EQ(run("openssl dgst -sm3 -sign '" + private_pem_.path() + "' -sigopt distid:" + kId + " -out '" +
                  sig_file.path() + "' '" + data.path() + "'"),
              0);
    // openssl's signature has overwritten ours in the same sig_file.
    const Bytes theirs = read_file(sig_file.path());
    EXPECT_EQ(VEL_GMSSL_SM2Verify(k_.pub.data(), e.data(), 32, theirs.data(), static_cast<uint32_t>(theirs.size())), 0) << n;
    const std::string other = "0000000000000000";
    // This overwrites e, so it must come after the check against kId.
    ASSERT_EQ(VEL_GMSSL_SM2_Signfile_preprocess(reinterpret_cast<const unsigned char *>(other.data()), other.size(),
                                                data.path().c_str(), e.data(), &elen, k_.pub.data()),
              0);
    // 2 is the result these tests expect from a well-formed signature that does not match.
    EXPECT_EQ(VEL_GMSSL_SM2Verify(k_.pub.data(), e.data(), 32, theirs.data(), static_cast<uint32_t>(theirs.size())), 2) << n;
  }
}

TEST_F(OpensslCli, CiphertextsBothWaysWithPkeyutl) {
  for (int i = 0; i < 20; ++i) {
    // Message lengths run 1, 14, 27, … up to 248 for i = 19.
    const Bytes msg = random_bytes(1 + static_cast<std::size_t>(i) * 13);
    TempFile cipher(sm2_encrypt(k_.pub, msg), "ct"), plain(Bytes(), "pt");
    ASSERT_EQ(run("openssl pkeyutl -decrypt -inkey '" + private_pem_.path() + "' -in '" + cipher.path() + "' -out '" +
                  plain.path() + "'"),
              0);
    EXPECT_EQ(read_file(plain.path()), msg) << i;

    TempFile msg_file(msg, "msg"), theirs_file(Bytes(), "ct");
    ASSERT_EQ(run("openssl pkeyutl -encrypt -pubin -inkey '" + public_pem_.path() + "' -in '" + msg_file.path() +
                  "' -out '" + theirs_file.path() + "'"),
              0);
    const Bytes theirs = read_file(theirs_file.path());
    // back is sized exactly to the message, and len goes in as its capacity.
    Bytes back(msg.size());
    uint32_t len = static_cast<uint32_t>(back.size());
    ASSERT_EQ(VEL_GMSSL_SM2Decrypt(k_.pri.data(), theirs.data(), static_cast<uint32_t>(theirs.size()), back.data(), &len), 0);
    EXPECT_EQ(back, msg) << i;
  }
}

}  // namespace
