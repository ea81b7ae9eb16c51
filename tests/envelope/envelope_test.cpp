// The envelope with software recipients: the byte layout, round trips across piece boundaries,
// the failures of the writer and the reader, and corrupted envelopes.
#include <cstring>
#include <string>
#include <thread>

#include "envelope_test_util.h"

using namespace envtest;

namespace {

struct KeyPair {
  unsigned char pri[32];
  unsigned char pub[64];
};

const KeyPair &recipient() {
  static const KeyPair k = [] {
    KeyPair p;
    VEL_GMSSL_SM2Genkey(p.pri, p.pub);
    return p;
  }();
  return k;
}

class Envelope : public ::testing::Test {
 protected:
  Paths paths_{"envelope"};
  const std::string plain_ = paths_("plain"), env_ = paths_("env"), out_ = paths_("out");
};

TEST_F(Envelope, LayoutOfHeaderEntriesAndSignatureBlock) {
  const KeyPair a = recipient();
  const struct {
    int type;
    std::size_t recipients, plain;
    uint64_t h, d, size;
  } cases[] = {
      {3, 1, 5, 332, 461, 467},  // signed: the block sits between the two separators
      {2, 1, 5, 332, 333, 339},
      {3, 0, 0, 88, 217, 218},
      {2, 2, 4097, 576, 577, 4675},
      {0x103, 1, 1, 332, 461, 463},  // the type's low byte counts
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " n " << c.recipients << " L " << c.plain);
    write_file(plain_, random_bytes(c.plain));
    const std::vector<const unsigned char *> keys(c.recipients, a.pub);
    ASSERT_EQ(write_envelope(nullptr, c.type, keys, plain_, env_), 0);
    const Bytes e = read_file(env_);
    ASSERT_EQ(e.size(), c.size);
    EXPECT_EQ(e[0], '@');
    EXPECT_EQ(e[1], '2');
    EXPECT_EQ(std::string(e.begin() + 2, e.begin() + 66), std::string("@Vel Information Security Lab") + std::string(35, '\0'));
    EXPECT_EQ(e[66], 0);
    for (std::size_t at : {std::size_t{67}, std::size_t{69}, std::size_t{78}, std::size_t{87}, std::size_t(c.h),
                           std::size_t(c.d)})
      EXPECT_EQ(e[at], '@') << at;
    EXPECT_EQ(e[68], c.type & 0xFF);
    EXPECT_EQ(u64le(e, 70), c.h);
    EXPECT_EQ(u64le(e, 79), c.d);
    for (std::size_t i = 0; i < c.recipients; ++i) {
      const std::size_t at = 88 + 244 * i;
      EXPECT_EQ(Bytes(e.begin() + at, e.begin() + at + 64), Bytes(a.pub, a.pub + 64));
      const Bytes blob(e.begin() + at + 64, e.begin() + at + 244);
      EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 32), Bytes(32));        // X right-aligned
      EXPECT_EQ(Bytes(blob.begin() + 64, blob.begin() + 96), Bytes(32));   // Y right-aligned
      EXPECT_EQ(Bytes(blob.begin() + 160, blob.begin() + 164), (Bytes{16, 0, 0, 0}));  // CipherLen
    }
    // Without a token the signature block is 128 zero bytes, not encrypted.
    if ((c.type & 0xFF) == 3) {
      EXPECT_EQ(Bytes(e.begin() + c.h + 1, e.begin() + c.h + 129), Bytes(128));
    }
  }
}

// The recipient's entry opens with the private key, and the data is the plaintext XORed with the
// key stream from offset 0, whatever the piece boundaries.
TEST_F(Envelope, RoundTripsAcrossPieceBoundaries) {
  const KeyPair a = recipient();
  for (std::size_t size : {0u, 1u, 127u, 128u, 129u, 4095u, 4096u, 4097u, 262143u, 262144u, 262145u, 1048579u}) {
    SCOPED_TRACE(size);
    const Bytes plain = random_bytes(size);
    write_file(plain_, plain);
    Bytes key;
    ASSERT_EQ(write_envelope(nullptr, 3, {a.pub}, plain_, env_, &key), 0);
    const Bytes e = read_file(env_);
    ASSERT_EQ(e.size(), 88 + 244 + 130 + size);

    unsigned char *der = nullptr;
    uint32_t der_len = 0;
    ASSERT_EQ(VEL_GMSSL_i2d_ECCCIPHERBLOB(reinterpret_cast<const ECCCIPHERBLOB *>(&e[88 + 64]), &der, &der_len), 0);
    unsigned char unwrapped[64];
    uint32_t unwrapped_len = sizeof unwrapped;
    ASSERT_EQ(VEL_GMSSL_SM2Decrypt(a.pri, der, der_len, unwrapped, &unwrapped_len), 0);
    VEL_GMSSL_Free(der);
    EXPECT_EQ(Bytes(unwrapped, unwrapped + unwrapped_len), key);

    Bytes data(e.begin() + 88 + 244 + 130, e.end());
    if (size) VEL_GMSSL_SM4CtrDecrypt(key.data(), 0, data.data(), static_cast<uint32_t>(size), data.data());
    EXPECT_EQ(data, plain);

    EXPECT_EQ(read_envelope(nullptr, nullptr, env_, out_, &key), 0);
    EXPECT_EQ(read_file(out_), plain);
  }
}

TEST_F(Envelope, ReadingWithTheSessionKeyOnly) {
  const Bytes plain = random_bytes(3000);
  write_file(plain_, plain);
  Bytes key;
  ASSERT_EQ(write_envelope(nullptr, 2, {}, plain_, env_, &key), 0);  // no recipients at all
  EXPECT_EQ(read_envelope(nullptr, nullptr, env_, out_, &key), 0);
  EXPECT_EQ(read_file(out_), plain);
  // A wrong key gives other bytes, and no error without a signer key.
  Bytes wrong = key;
  wrong[0] ^= 1;
  EXPECT_EQ(read_envelope(nullptr, nullptr, env_, out_, &wrong), 0);
  EXPECT_EQ(read_file(out_).size(), plain.size());
  EXPECT_NE(read_file(out_), plain);
}

TEST_F(Envelope, UnsignedOrTokenlessEnvelopesDoNotVerify) {
  const KeyPair a = recipient();
  const Bytes plain = random_bytes(500);
  write_file(plain_, plain);
  for (int type : {3, 2}) {
    Bytes key;
    ASSERT_EQ(write_envelope(nullptr, type, {a.pub}, plain_, env_, &key), 0);
    EXPECT_EQ(read_envelope(nullptr, a.pub, env_, out_, &key), 2) << type;
    EXPECT_EQ(read_file(out_), plain) << type;  // the plaintext is complete all the same
  }
  // Other types carry no signature and are not verified.
  Bytes key;
  ASSERT_EQ(write_envelope(nullptr, 1, {a.pub}, plain_, env_, &key), 0);
  EXPECT_EQ(read_envelope(nullptr, a.pub, env_, out_, &key), 0);
}

TEST_F(Envelope, KeyWrappingFailuresWriteNothing) {
  const KeyPair a = recipient();
  write_file(plain_, random_bytes(100));
  unsigned char off_curve[64];
  std::memcpy(off_curve, a.pub, 64);
  off_curve[63] ^= 1;
  const Bytes previous = {'o', 'l', 'd'};
  const struct {
    const char *what;
    std::vector<const unsigned char *> keys;
  } cases[] = {{"a key off the curve", {a.pub, off_curve}}, {"a null key", {nullptr, a.pub}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(env_, previous);
    Bytes key;
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_envelope(nullptr, 3, c.keys, plain_, env_, &key), VEL_ENVELOPE_KEY_WRAP_FAILED);
    const std::string printed = testing::internal::GetCapturedStdout();
#if defined(_WIN32)
    EXPECT_NE(printed.find("VEL_GMSSL_SM2Encrypt error!"), std::string::npos);  // text-mode line ends
#else
    EXPECT_EQ(printed, "VEL_GMSSL_SM2Encrypt error!\r\n");
#endif
    EXPECT_EQ(read_file(env_), previous);  // the output path is not touched
    EXPECT_EQ(key, Bytes(16));
  }
  EXPECT_EQ(VEL_FileEncryptAndSign_V2(nullptr, 3, nullptr, 1, plain_.c_str(), env_.c_str(), nullptr),
            VEL_ENVELOPE_KEY_WRAP_FAILED);
  const unsigned char *keys[] = {a.pub};
  EXPECT_EQ(VEL_FileEncryptAndSign_V2(nullptr, 3, keys, -1, plain_.c_str(), env_.c_str(), nullptr),
            VEL_ENVELOPE_KEY_WRAP_FAILED);
}

TEST_F(Envelope, FilesThatCannotBeOpened) {
  const KeyPair a = recipient();
  write_file(plain_, random_bytes(10));
  const std::string missing = paths_("missing"), directory = ::testing::TempDir();
  const unsigned char *keys[] = {a.pub};
  EXPECT_EQ(VEL_FileEncryptAndSign_V2(nullptr, 3, keys, 1, missing.c_str(), env_.c_str(), nullptr), 1);
  EXPECT_FALSE(exists(env_));
  EXPECT_EQ(VEL_FileEncryptAndSign_V2(nullptr, 3, keys, 1, nullptr, env_.c_str(), nullptr), 1);
  EXPECT_EQ(VEL_FileEncryptAndSign_V2(nullptr, 3, keys, 1, plain_.c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(VEL_FileEncryptAndSign_V2(nullptr, 3, keys, 1, plain_.c_str(), directory.c_str(), nullptr), 1);

  Bytes key;
  ASSERT_EQ(write_envelope(nullptr, 3, {a.pub}, plain_, env_, &key), 0);
  EXPECT_EQ(read_envelope(nullptr, nullptr, missing, out_, &key), 1);
  EXPECT_FALSE(exists(out_));
  EXPECT_EQ(VEL_FileDecryptAndVerify_V2(nullptr, nullptr, nullptr, out_.c_str(), key.data()), 1);
  EXPECT_EQ(VEL_FileDecryptAndVerify_V2(nullptr, nullptr, env_.c_str(), nullptr, key.data()), 1);
  EXPECT_EQ(read_envelope(nullptr, nullptr, env_, directory, &key), 1);
}

#if !defined(_WIN32)
// A write or read that fails part-way is reported, and leaves no partial envelope behind (an
// output that is not a regular file is never removed).
TEST_F(Envelope, FailuresPartWayLeaveNoOutput) {
  const KeyPair a = recipient();
  write_file(plain_, random_bytes(300000));
  EXPECT_EQ(write_envelope(nullptr, 3, {a.pub}, plain_, "/dev/full"), VEL_ENVELOPE_IO_ERROR);
  EXPECT_TRUE(exists("/dev/full"));
  // A directory opens for reading here, and every read of it fails.
  EXPECT_EQ(write_envelope(nullptr, 3, {a.pub}, ::testing::TempDir(), env_), VEL_ENVELOPE_IO_ERROR);
  EXPECT_FALSE(exists(env_));

  Bytes key;
  ASSERT_EQ(write_envelope(nullptr, 3, {a.pub}, plain_, env_, &key), 0);
  EXPECT_EQ(read_envelope(nullptr, nullptr, env_, "/dev/full", &key), VEL_ENVELOPE_IO_ERROR);
  EXPECT_TRUE(exists("/dev/full"));
}
#endif

TEST_F(Envelope, ReaderRefusalsBeforeAnyData) {
  // Not an envelope (also an empty file): -1 and no output file.
  for (const Bytes &content : {Bytes{'#', '2'}, Bytes{}}) {
    write_file(env_, content);
    Bytes key(16);
    EXPECT_EQ(read_envelope(nullptr, nullptr, env_, out_, &key), -1);
    EXPECT_FALSE(exists(out_));
  }
  // Neither a token nor a session key: no key can be had; the output exists and is empty.
  write_file(plain_, random_bytes(10));
  ASSERT_EQ(write_envelope(nullptr, 3, {recipient().pub}, plain_, env_), 0);
  EXPECT_EQ(read_envelope(nullptr, recipient().pub, env_, out_, nullptr), 1);
  EXPECT_TRUE(exists(out_));
  EXPECT_TRUE(read_file(out_).empty());
}

// Damage anywhere gives one of the reader's results, and damage to the signed parts never
// verifies. (Truncations are covered with the token, where the entries matter.)
TEST_F(Envelope, CorruptedEnvelopesGiveTheReadersResults) {
  const KeyPair a = recipient();
  const Bytes plain = random_bytes(300);
  write_file(plain_, plain);
  Bytes key;
  ASSERT_EQ(write_envelope(nullptr, 3, {a.pub}, plain_, env_, &key), 0);
  // A signature in software, put where the token would have put it.
  unsigned char digest[32];
  ASSERT_EQ(VEL_GMSSL_SM3File(plain_.c_str(), digest), 0);
  unsigned char *der = nullptr;
  uint32_t der_len = 0;
  ASSERT_EQ(VEL_GMSSL_SM2Sign(a.pri, digest, 32, &der, &der_len), 0);
  ECCSIGNATUREBLOB *sig = nullptr;
  ASSERT_EQ(VEL_GMSSL_d2i_ECCSIGNATUREBLOB(&sig, der, der_len), 0);
  VEL_GMSSL_Free(der);
  Bytes whole = read_file(env_);
  VEL_GMSSL_SM4CtrEncrypt(key.data(), 0, reinterpret_cast<unsigned char *>(sig), 128, &whole[333]);
  VEL_GMSSL_Free(sig);
  const std::string bad = paths_("bad");
  write_file(bad, whole);
  ASSERT_EQ(read_envelope(nullptr, a.pub, bad, out_, &key), 0);

  const struct {
    std::size_t from, to;
    int expected;  // -2: any of the reader's results
  } regions[] = {
      {0, 1, -1},       // magic
      {1, 68, 0},       // version, label, reserved, separator: never checked
      {68, 69, 0},      // type 3 -> other: no verification (type 2 still verifies, and fails)
      {69, 88, -2},     // H, D, separators: the reader looks elsewhere
      {88, 332, 0},     // the entries are not used with a session key
      {332, 333, 0},    // separator
      {333, 461, 2},    // signature block
      {461, 462, 0},    // separator
      {462, 762, 2},    // data
  };
  for (const auto &r : regions) {
    const bool sampled = r.to - r.from > 40;
    for (std::size_t at = r.from; at < r.to; at += sampled ? 11 : 1) {
      for (unsigned char flip : {0x01, 0x80}) {
        if (sampled && flip == (at % 2 ? 0x01 : 0x80)) continue;  // one bit per sampled byte
        Bytes damaged = whole;
        damaged[at] ^= flip;
        write_file(bad, damaged);
        const int rc = read_envelope(nullptr, a.pub, bad, out_, &key);
        if (r.expected == -2 || (at == 68 && damaged[68] == 2)) {
          EXPECT_TRUE(rc == 0 || rc == 1 || rc == 2) << at << " gives " << rc;
        } else {
          EXPECT_EQ(rc, r.expected) << at;
        }
      }
    }
  }
}

// Several envelopes written and read at once on several threads, each on its own files.
TEST(EnvelopeThreads, ConcurrentWritersAndReaders) {
  const KeyPair a = recipient();
  constexpr int kThreads = 4;
  int failures[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Paths paths("threads");
      const std::string in = paths("plain"), env = paths("env"), out = paths("out");
      for (int round = 0; round < 3; ++round) {
        const Bytes plain = random_bytes(100000 + 4099 * static_cast<std::size_t>(t + round));
        std::FILE *f = std::fopen(in.c_str(), "wb");
        if (!f) {
          ++failures[t];
          return;
        }
        std::fwrite(plain.data(), 1, plain.size(), f);
        std::fclose(f);
        Bytes key;
        if (write_envelope(nullptr, 2, {a.pub}, in, env, &key) != 0 || read_envelope(nullptr, nullptr, env, out, &key) != 0 ||
            read_file(out) != plain)
          ++failures[t];
      }
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
