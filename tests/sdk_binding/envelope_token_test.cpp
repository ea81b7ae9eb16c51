// Envelopes with a token (the stand-in SKF library): signed by the container, session keys
// unwrapped by it, and the cases where the token cannot help.
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "envelope_test_util.h"
#include "standin_fixture.h"

using namespace bindingtest;
using namespace envtest;

namespace {

class TokenEnvelope : public StandinTest {
 protected:
  Paths paths_{"token-envelope"};
};

TEST_F(TokenEnvelope, SignedByTheTokenAndUnwrappedByIt) {
  open_and_login();
  for (std::size_t size : {0u, 5u, 300000u}) {
    SCOPED_TRACE(size);
    const Bytes plain = random_bytes(size);
    const std::string in = paths_("plain"), env = paths_("env"), out = paths_("out");
    write_file(in, plain);
    Bytes key;
    ASSERT_EQ(write_envelope(handle_, 3, {c_->enc_public}, in, env, &key), 0);
    EXPECT_EQ(read_file(env).size(), 88 + 244 + 130 + size);
    EXPECT_EQ(read_envelope(handle_, c_->sign_public, env, out, nullptr), 0);
    EXPECT_EQ(read_file(out), plain);
    // The signer's key must be the container's signing key.
    EXPECT_EQ(read_envelope(handle_, c_->enc_public, env, out, nullptr), 2);
    EXPECT_EQ(read_file(out), plain);
  }
}

TEST_F(TokenEnvelope, TheTokenHoldsTheSecondOfTwoRecipients) {
  open_and_login();
  const KeyPair other = new_key();
  const Bytes plain = random_bytes(1000);
  const std::string in = paths_("plain"), env = paths_("env"), out = paths_("out");
  write_file(in, plain);
  ASSERT_EQ(write_envelope(handle_, 3, {other.pub, c_->enc_public}, in, env), 0);
  EXPECT_EQ(read_envelope(handle_, c_->sign_public, env, out, nullptr), 0);
  EXPECT_EQ(read_file(out), plain);

  // Without an entry for the token, or before the PIN is verified, there is no session key.
  ASSERT_EQ(write_envelope(handle_, 3, {other.pub}, in, env), 0);
  EXPECT_EQ(read_envelope(handle_, c_->sign_public, env, out, nullptr), 1);
  EXPECT_TRUE(exists(out));
  EXPECT_TRUE(read_file(out).empty());
  ASSERT_EQ(write_envelope(handle_, 3, {c_->enc_public}, in, env), 0);
  c_->pin_verified = false;
  EXPECT_EQ(read_envelope(handle_, nullptr, env, out, nullptr), 1);
  EXPECT_TRUE(read_file(out).empty());
  // Neither a token nor a key.
  EXPECT_EQ(read_envelope(nullptr, nullptr, env, out, nullptr), 1);
}

TEST_F(TokenEnvelope, ARefusedSignatureStillGivesACompleteEnvelope) {
  open_and_login();
  c_->sign_result = SAR_USER_NOT_LOGGED_IN;
  const Bytes plain = random_bytes(5000);
  const std::string in = paths_("plain"), env = paths_("env"), out = paths_("out");
  write_file(in, plain);
  Bytes key;
  EXPECT_EQ(write_envelope(handle_, 3, {c_->enc_public}, in, env, &key), SAR_USER_NOT_LOGGED_IN);
  EXPECT_NE(key, Bytes(16));  // the session key comes back: the data is written
  EXPECT_EQ(read_file(env).size(), 88 + 244 + 130 + plain.size());
  EXPECT_EQ(read_envelope(handle_, c_->sign_public, env, out, &key), 2);
  EXPECT_EQ(read_file(out), plain);
}

// Every cut of a signed envelope read through the token: inside the entries there is no key (1),
// after them the plaintext is short and does not verify (2).
TEST_F(TokenEnvelope, TruncationsGiveTheDocumentedResults) {
  open_and_login();
  const Bytes plain = random_bytes(200);
  const std::string in = paths_("plain"), env = paths_("env"), cut = paths_("cut"), out = paths_("out");
  write_file(in, plain);
  ASSERT_EQ(write_envelope(handle_, 3, {c_->enc_public}, in, env), 0);
  const Bytes whole = read_file(env);
  const std::size_t entries_end = 88 + 244;
  // Every cut before the data is cheap (no key is unwrapped); after it, a sample and the edges.
  std::vector<std::size_t> cuts;
  for (std::size_t len = 0; len <= entries_end; ++len) cuts.push_back(len);
  for (std::size_t len = entries_end + 1; len < whole.size(); len += 23) cuts.push_back(len);
  for (std::size_t len : {entries_end + 129, entries_end + 130, whole.size() - 1, whole.size()}) cuts.push_back(len);
  for (std::size_t len : cuts) {
    write_file(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len)));
    const int expected = len == 0 ? -1 : len < entries_end ? 1 : len < whole.size() ? 2 : 0;
    ASSERT_EQ(read_envelope(handle_, c_->sign_public, cut, out, nullptr), expected) << len;
  }
}

#if !defined(_WIN32)
// An output that cannot seek back (a pipe) gets the same envelope, the digest coming from a first
// pass over the input.
TEST_F(TokenEnvelope, SignedIntoAPipe) {
  open_and_login();
  const Bytes plain = random_bytes(700000);
  const std::string in = paths_("plain"), fifo = paths_("fifo"), env = paths_("env"), out = paths_("out");
  write_file(in, plain);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes piped;
  std::thread reader([&] { piped = read_file(fifo); });
  Bytes key;
  const int rc = write_envelope(handle_, 3, {c_->enc_public}, in, fifo, &key);
  reader.join();
  ASSERT_EQ(rc, 0);
  write_file(env, piped);
  EXPECT_EQ(piped.size(), 88 + 244 + 130 + plain.size());
  EXPECT_EQ(read_envelope(handle_, c_->sign_public, env, out, nullptr), 0);
  EXPECT_EQ(read_file(out), plain);
}
#endif

}  // namespace
