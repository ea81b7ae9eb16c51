// Envelopes checked against an independent implementation on the openssl command line: a reader
// that takes the SDK's envelope apart (pkeyutl -decrypt on the recipient entry, enc -sm4-ctr on
// the data, pkeyutl -verify on the signature over dgst -sm3), and a writer whose envelopes the SDK
// reads, through the token and with the session key.
#include <cstdlib>
#include <string>

#include "envelope_test_util.h"
#include "openssl_keys.h"
#include "standin_fixture.h"

using namespace bindingtest;
using envtest::Bytes;
using envtest::Paths;
using envtest::read_file;
using envtest::write_file;

namespace {

std::string hex(const Bytes &b) { return sdktest::to_hex(b); }

int run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// DER pieces for the two SM2 structures.
Bytes der_length(std::size_t n) {
  if (n < 0x80) return {static_cast<unsigned char>(n)};
  return {0x81, static_cast<unsigned char>(n)};
}
Bytes der(unsigned char tag, const Bytes &content) {
  Bytes out{tag};
  const Bytes len = der_length(content.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes der_integer(const unsigned char *be, std::size_t n) {
  std::size_t skip = 0;
  while (skip + 1 < n && be[skip] == 0) ++skip;
  Bytes v(be + skip, be + n);
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return der(0x02, v);
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Reads one DER element at `at`: its tag's content, advancing `at` past it.
Bytes der_take(const Bytes &d, std::size_t &at, unsigned char tag) {
  EXPECT_EQ(d.at(at), tag);
  std::size_t len = d.at(at + 1), head = 2;
  if (len == 0x81) len = d.at(at + 2), head = 3;
  Bytes content(d.begin() + static_cast<std::ptrdiff_t>(at + head),
                d.begin() + static_cast<std::ptrdiff_t>(at + head + len));
  at += head + len;
  return content;
}
// A DER INTEGER's value right-aligned in 64 bytes, as the blobs keep it.
void right_align(const Bytes &integer, unsigned char *field) {
  Bytes v = integer;
  while (v.size() > 32 && v[0] == 0) v.erase(v.begin());
  std::memset(field, 0, 64);
  std::memcpy(field + 64 - v.size(), v.data(), v.size());
}

class OpensslEnvelope : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    // The container's keys come from OpenSSL, with PEM files for the command line.
    sdktest::Bytes pri, pub;
    sign_key_ = sdktest::evp_generate(pri, pub);
    std::memcpy(c_->sign_private, pri.data(), 32);
    std::memcpy(c_->sign_public, pub.data(), 64);
    enc_key_ = sdktest::evp_generate(pri, pub);
    std::memcpy(c_->enc_private, pri.data(), 32);
    std::memcpy(c_->enc_public, pub.data(), 64);
    ASSERT_TRUE(sdktest::write_pem_files(sign_key_.get(), sign_pem_, sign_pub_pem_));
    ASSERT_TRUE(sdktest::write_pem_files(enc_key_.get(), enc_pem_, enc_pub_pem_));
  }
  Paths p_{"openssl-envelope"};
  sdktest::EvpKey sign_key_, enc_key_;
  std::string sign_pem_ = p_("sign.pem"), sign_pub_pem_ = p_("sign-pub.pem"), enc_pem_ = p_("enc.pem"),
              enc_pub_pem_ = p_("enc-pub.pem");
};

TEST_F(OpensslEnvelope, TheSdksEnvelopeOpensWithOpenssl) {
  open_and_login();
  const Bytes plain = envtest::random_bytes(100000);
  const std::string in = p_("plain"), env = p_("env"), piece = p_("piece"), out = p_("out");
  write_file(in, plain);
  Bytes key;
  ASSERT_EQ(envtest::write_envelope(handle_, 3, {c_->enc_public}, in, env, &key), 0);
  const Bytes e = read_file(env);
  ASSERT_EQ(e.size(), 88 + 244 + 130 + plain.size());

  // Recipient entry -> DER -> pkeyutl -decrypt gives the session key.
  const unsigned char *blob = &e[88 + 64];
  const Bytes wrapped = der(0x30, cat({der_integer(blob + 32, 32), der_integer(blob + 96, 32),
                                       der(0x04, Bytes(blob + 128, blob + 160)), der(0x04, Bytes(blob + 164, blob + 180))}));
  write_file(piece, wrapped);
  ASSERT_EQ(run("openssl pkeyutl -decrypt -inkey " + enc_pem_ + " -in " + piece + " -out " + out), 0);
  EXPECT_EQ(read_file(out), key);

  // Data -> enc -d -sm4-ctr with a zero IV gives the plaintext.
  write_file(piece, Bytes(e.begin() + 88 + 244 + 130, e.end()));
  ASSERT_EQ(run("openssl enc -d -sm4-ctr -K " + hex(key) + " -iv 00000000000000000000000000000000 -in " + piece +
                " -out " + out),
            0);
  EXPECT_EQ(read_file(out), plain);

  // Signature block -> enc -d (key stream from offset 0 again) -> DER -> verifies over dgst -sm3.
  write_file(piece, Bytes(e.begin() + 333, e.begin() + 461));
  ASSERT_EQ(run("openssl enc -d -sm4-ctr -K " + hex(key) + " -iv 00000000000000000000000000000000 -in " + piece +
                " -out " + out),
            0);
  const Bytes sig = read_file(out);
  ASSERT_EQ(sig.size(), 128u);
  write_file(piece, der(0x30, cat({der_integer(&sig[32], 32), der_integer(&sig[96], 32)})));
  const std::string digest = p_("digest");
  ASSERT_EQ(run("openssl dgst -sm3 -binary -out " + digest + " " + in), 0);
  EXPECT_EQ(run("openssl pkeyutl -verify -pubin -inkey " + sign_pub_pem_ + " -in " + digest + " -sigfile " + piece), 0);
}

TEST_F(OpensslEnvelope, OpensslsEnvelopeOpensWithTheSdk) {
  open_and_login();
  const std::string in = p_("plain"), piece = p_("piece"), out = p_("out"), env = p_("env"), digest = p_("digest");
  const Bytes key = envtest::random_bytes(16);
  const auto sm4_ctr = [&](const Bytes &data) {
    write_file(piece, data);
    EXPECT_EQ(run("openssl enc -sm4-ctr -K " + hex(key) + " -iv 00000000000000000000000000000000 -in " + piece +
                  " -out " + out),
              0);
    return read_file(out);
  };
  for (std::size_t size : {0u, 4097u}) {
    SCOPED_TRACE(size);
    const Bytes plain = envtest::random_bytes(size);
    write_file(in, plain);
    // Two recipients: some other key, then the token's encryption key.
    sdktest::Bytes other_pri, other_pub;
    sdktest::EvpKey other = sdktest::evp_generate(other_pri, other_pub);
    Bytes entries;
    for (const auto &recipient : {std::make_pair(other_pub, std::string()), std::make_pair(sdktest::Bytes(c_->enc_public, c_->enc_public + 64), enc_pub_pem_)}) {
      std::string pub_pem = recipient.second;
      if (pub_pem.empty()) {
        pub_pem = p_("other-pub.pem");
        ASSERT_TRUE(sdktest::write_pem_files(other.get(), p_("other.pem"), pub_pem));
      }
      write_file(piece, key);
      ASSERT_EQ(run("openssl pkeyutl -encrypt -pubin -inkey " + pub_pem + " -in " + piece + " -out " + out), 0);
      const Bytes d = read_file(out);
      std::size_t at = 0;
      const Bytes seq = der_take(d, at, 0x30);
      at = 0;
      unsigned char entry[244] = {};
      std::memcpy(entry, recipient.first.data(), 64);
      right_align(der_take(seq, at, 0x02), entry + 64);
      right_align(der_take(seq, at, 0x02), entry + 128);
      const Bytes hash = der_take(seq, at, 0x04), cipher = der_take(seq, at, 0x04);
      ASSERT_EQ(hash.size(), 32u);
      ASSERT_EQ(cipher.size(), 16u);
      std::memcpy(entry + 192, hash.data(), 32);
      entry[224] = 16;
      std::memcpy(entry + 228, cipher.data(), 16);
      entries.insert(entries.end(), entry, entry + 244);
    }
    // The signature over the plain SM3 digest, as an encrypted ECCSIGNATUREBLOB.
    ASSERT_EQ(run("openssl dgst -sm3 -binary -out " + digest + " " + in), 0);
    ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + sign_pem_ + " -in " + digest + " -out " + out), 0);
    const Bytes sig_der = read_file(out);
    std::size_t at = 0;
    const Bytes seq = der_take(sig_der, at, 0x30);
    at = 0;
    Bytes block(128);
    right_align(der_take(seq, at, 0x02), &block[0]);
    right_align(der_take(seq, at, 0x02), &block[64]);

    Bytes header(88);
    header[0] = '@';
    header[1] = '2';
    std::memcpy(&header[2], "@Vel Information Security Lab", 29);
    header[67] = header[69] = header[78] = header[87] = '@';
    header[68] = 3;
    const uint64_t h = 88 + 2 * 244, d = h + 129;
    for (int i = 0; i < 8; ++i) {
      header[70 + i] = static_cast<unsigned char>(h >> (8 * i));
      header[79 + i] = static_cast<unsigned char>(d >> (8 * i));
    }
    Bytes data;
    if (size) data = sm4_ctr(plain);
    write_file(env, cat({header, entries, {'@'}, sm4_ctr(block), {'@'}, data}));

    EXPECT_EQ(envtest::read_envelope(handle_, c_->sign_public, env, out, nullptr), 0);
    EXPECT_EQ(read_file(out), plain);
    EXPECT_EQ(envtest::read_envelope(nullptr, c_->sign_public, env, out, &key), 0);
    EXPECT_EQ(read_file(out), plain);
  }
}

}  // namespace
