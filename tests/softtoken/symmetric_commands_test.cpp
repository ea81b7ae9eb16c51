// The software token's session-key, cipher, MAC, digest, agreement and arithmetic commands through
// its dispatcher: what it refuses and with which status word, and the state it keeps between
// commands.
#include <gtest/gtest.h>

#include "dispatcher.h"
#include "key_crypto.h"
#include "sm2_curve.h"
#include "token_state.h"

namespace softtoken {
namespace {

// Writes the low 16 bits high byte first; any higher bits are dropped.
Bytes be16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
// Joins the parts in order into one buffer.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An extended command: header, 00, Lc, data, and for case 4 the three Le bytes.
Bytes command(uint8_t ins, const Bytes& data, bool case4, uint8_t p2 = 0) {
  // Builds class 80, the instruction, P1 0, the given P2, then 00 and the data length high and
  // low. A length above 65535 would lose its high bits. For case 4 it appends 00 00 00 as the Le.
  Bytes apdu{0x80, ins, 0, p2, 0};
  apdu.insert(apdu.end(), {static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())});
  apdu.insert(apdu.end(), data.begin(), data.end());
  if (case4) apdu.insert(apdu.end(), {0, 0, 0});
  return apdu;
}

// Application 1 holds container 2, which has an SM2 signing pair, and container 3, which has no
// keys. key_ keeps the generated pair so tests can compare against its public key.
class TokenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    AppRecord app;
    app.name = "APP";
    app.id = 1;
    ContainerRecord container;
    container.name = "C";
    container.id = 2;
    key_ = *sm2_generate();
    container.sign = KeyPairRecord{KeyPairRecord::kSm2, 256, key_.private_key, key_.public_key};
    app.containers.push_back(container);
    ContainerRecord empty;
    empty.name = "E";
    empty.id = 3;
    app.containers.push_back(empty);
    state_.security.apps.push_back(app);
  }

  // Every command runs through the shared dispatcher against state_, so state carries over between
  // commands within a test.
  Response run(const Bytes& apdu) { return token_dispatcher().dispatch(state_, apdu.data(), apdu.size()).response; }

  // Imports a 16-byte key of 0x11 bytes through instruction 0xA2 and returns the two-byte handle
  // from the answer. If the answer is not two bytes it returns 0, after the status check has
  // already recorded a failure.
  uint32_t set_key(uint32_t alg, uint16_t container = 2) {
    Response r = run(command(0xA2, cat({be16(1), be16(container), be32(alg), Bytes(16, 0x11)}), true));
    EXPECT_EQ(r.sw, 0x9000);
    return r.data.size() == 2 ? static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) : 0;
  }

  // Builds the application, container and key handle prefix that the cipher and MAC commands
  // share. Each field is two bytes, so a handle above 16 bits is cut.
  Bytes ids(uint32_t key, uint16_t container = 2) { return cat({be16(1), be16(container), be16(key)}); }

  TokenState state_;
  RawKeyPair key_;
};

// Algorithms 0x401 and 0x410 are accepted. 0x101 and 0x208 give 6A81, 0x10000 gives 6A80, and the
// unknown container 9 gives 6A88.
TEST_F(TokenCommands, SessionKeysAndTheAlgorithmsOffered) {
  const struct {
    uint32_t alg;
    uint16_t container;
    uint16_t sw;
  } cases[] = {
      {0x401, 2, 0x9000}, {0x410, 2, 0x9000}, {0x101, 2, 0x6A81}, {0x208, 2, 0x6A81},
      {0x10000, 2, 0x6A80}, {0x401, 9, 0x6A88},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(command(0xA2, cat({be16(1), be16(c.container), be32(c.alg), Bytes(16, 1)}), true)).sw, c.sw)
        << std::hex << c.alg;
  }
  // A 15-byte key is one byte short of the 16 required, so it gives 6700.
  EXPECT_EQ(run(command(0xA2, cat({be16(1), be16(2), be32(0x401), Bytes(15, 1)}), true)).sw, 0x6700);
  const uint32_t key = set_key(0x402);
  // A key handle is only found under the container that imported it. Destroying the key succeeds
  // once, and after that the handle is gone.
  EXPECT_EQ(run(command(0xC4, ids(key, 3), false)).sw, 0x6A88) << "another container's key";
  EXPECT_EQ(run(command(0xC4, ids(key), false)).sw, 0x9000);
  EXPECT_EQ(run(command(0xC4, ids(key), false)).sw, 0x6A88);
}

// The init data is the prefix, the algorithm, an IV length of 16, the IV, a padding type of 1 and
// a feedback of 0.
TEST_F(TokenCommands, StreamStepsNeedTheirInitialisation) {
  const uint32_t key = set_key(0x402);
  const Bytes block(16, 0x22);
  // An update before any initialisation gives 6985.
  EXPECT_EQ(run(command(0xA8, cat({ids(key), block}), true)).sw, 0x6985);
  const Bytes init = cat({ids(key), be32(0x402), be16(16), Bytes(16, 0), be32(1), be32(0)});
  ASSERT_EQ(run(command(0xA4, init, false)).sw, 0x9000);
  EXPECT_EQ(run(command(0xB0, cat({ids(key), block}), true)).sw, 0x6985) << "an encryption stream";
  EXPECT_EQ(run(command(0xA8, cat({ids(key), Bytes(20, 1)}), true)).sw, 0x6700) << "updates take whole blocks";
  // The stream is initialised again, so the final step does not depend on what the refused 20-byte
  // update left behind.
  ASSERT_EQ(run(command(0xA4, init, false)).sw, 0x9000);
  // Four bytes with padding type 1 come out as one 16-byte block.
  Response final_step = run(command(0xAA, cat({ids(key), Bytes(4, 1)}), true));
  EXPECT_EQ(final_step.sw, 0x9000);
  EXPECT_EQ(final_step.data.size(), 16u);
  EXPECT_EQ(run(command(0xAA, ids(key), true)).sw, 0x6985) << "the final step ended the stream";
  // CBC without a 16-byte IV, an unknown padding type, CFB feedback other than 128 bits.
  EXPECT_EQ(run(command(0xA4, cat({ids(key), be32(0x402), be16(8), Bytes(8, 0), be32(1), be32(0)}), false)).sw,
            0x6A80);
  EXPECT_EQ(run(command(0xA4, cat({ids(key), be32(0x402), be16(16), Bytes(16, 0), be32(2), be32(0)}), false)).sw,
            0x6A80);
  // This CFB key is given a feedback of 8, where only 128 bits is accepted.
  const uint32_t cfb = set_key(0x404);
  EXPECT_EQ(run(command(0xA4, cat({ids(cfb), be32(0x404), be16(16), Bytes(16, 0), be32(0), be32(8)}), false)).sw,
            0x6A80);
  // A 0x410 key cannot start this stream and is refused with 6A80.
  const uint32_t mac_only = set_key(0x410);
  EXPECT_EQ(
      run(command(0xA4, cat({ids(mac_only), be32(0x410), be16(16), Bytes(16, 0), be32(0), be32(0)}), false)).sw,
      0x6A80);
  EXPECT_EQ(run(command(0xC0, cat({ids(key), block}), false)).sw, 0x6985) << "MAC without MacInit";
}

// An update with no digest started gives 6985. P2 4 is refused with 6A81, while P2 1 starts a
// digest. The update adds "a" and the final adds "bc", so the expected value covers "abc" across
// both commands. After the final step the digest is over.
TEST_F(TokenCommands, OneDigestPerDevice) {
  EXPECT_EQ(run(command(0xB8, Bytes{1, 2, 3}, false)).sw, 0x6985);
  EXPECT_EQ(run(Bytes{0x80, 0xB4, 0, 4}).sw, 0x6A81);
  ASSERT_EQ(run(Bytes{0x80, 0xB4, 0, 1}).sw, 0x9000);
  ASSERT_EQ(run(command(0xB8, Bytes{'a'}, false)).sw, 0x9000);
  Response digest = run(command(0xBA, Bytes{'b', 'c'}, true));
  ASSERT_EQ(digest.sw, 0x9000);
  EXPECT_EQ(to_hex(digest.data), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  EXPECT_EQ(run(Bytes{0x80, 0xBA, 0, 0, 0, 0, 0}).sw, 0x6985) << "ended";
  // The identity form needs a point of the curve.
  Bytes off = key_.public_key;
  off[5] ^= 1;
  // The data is the bit length 256, the public point, the identity length and the identity "A". It
  // is sent with P2 1, and P2 2 is refused with 6A81.
  EXPECT_EQ(run(command(0xB4, cat({be32(256), off, be32(1), Bytes{'A'}}), false, 1)).sw, 0x6A80);
  EXPECT_EQ(run(command(0xB4, cat({be32(256), key_.public_key, be32(1), Bytes{'A'}}), false, 2)).sw, 0x6A81);
  EXPECT_EQ(run(command(0xB4, cat({be32(256), key_.public_key, be32(1), Bytes{'A'}}), false, 1)).sw, 0x9000);
}

// Container 3 has no key pair, so it gives 6A88, and algorithm 0x101 gives 6A81. The first step
// answers 72 bytes, and its last four are the agreement handle.
TEST_F(TokenCommands, AgreementNeedsAKeyPairThePinAndUsesItsEphemeralOnce) {
  const Bytes id{'I', 'D'};
  EXPECT_EQ(run(command(0x82, cat({be16(1), be16(3), be32(0x401), be32(2), id}), true)).sw, 0x6A88)
      << "a container without a key pair";
  EXPECT_EQ(run(command(0x82, cat({be16(1), be16(2), be32(0x101), be32(2), id}), true)).sw, 0x6A81);
  Response data = run(command(0x82, cat({be16(1), be16(2), be32(0x401), be32(2), id}), true));
  ASSERT_EQ(data.sw, 0x9000);
  ASSERT_EQ(data.data.size(), 4u + 64u + 4u);
  const Bytes handle(data.data.end() - 4, data.data.end());
  const RawKeyPair peer = *sm2_generate();
  const RawKeyPair peer_temp = *sm2_generate();
  // The second step carries the handle, the peer's static and temporary public points each after
  // the bit length 256, and the same identity.
  const Bytes step2 = cat({be16(1), be16(2), handle, be32(256), peer.public_key, be32(256), peer_temp.public_key,
                           be32(2), id});
  EXPECT_EQ(run(command(0x86, step2, true)).sw, 0x6982) << "user PIN not verified";
  state_.security.apps[0].user_verified = true;
  Response key = run(command(0x86, step2, true));
  ASSERT_EQ(key.sw, 0x9000);
  ASSERT_EQ(key.data.size(), 4u);
  // Once the agreement has run, its ephemeral key is used up, so repeating the step gives 6985.
  EXPECT_EQ(run(command(0x86, step2, true)).sw, 0x6985) << "the ephemeral key served once";
  // The agreement handle ends like a session key; the agreed key stays.
  EXPECT_EQ(run(command(0xC4, cat({be16(1), be16(2), Bytes(handle.end() - 2, handle.end())}), false)).sw, 0x9000);
  EXPECT_EQ(state_.runtime.session_keys.count(static_cast<uint32_t>(key.data[2] << 8 | key.data[3])), 1u);
}

TEST_F(TokenCommands, ArithmeticOperations) {
  // A point is 68 bytes, a 4-byte bit length plus 64. A scalar is 36 bytes, a 4-byte bit length
  // plus 32.
  const Bytes absent_point(68, 0), absent_scalar(36, 0);
  const Bytes two = cat({Bytes(31, 0), Bytes{2}});
  // The fields are the application, the container, the operation, and the absent flags for the
  // scalar and the first point. A final flag of 1 and a zero-filled point are kept the same in
  // every call.
  auto mult_add = [&](uint16_t operation, uint16_t scalar_absent, const Bytes& scalar, uint16_t p1_absent,
                      const Bytes& p1) {
    return run(command(0xD1,
                       cat({be16(1), be16(2), be16(operation), be16(scalar_absent), be16(p1_absent), be16(1), scalar,
                            p1, absent_point}),
                       true));
  };
  // Operation 0 with scalar 2 and no point must equal the public point that sm2_public_of derives
  // from 2.
  Response doubled = mult_add(0, 0, cat({be32(256), two}), 1, absent_point);
  ASSERT_EQ(doubled.sw, 0x9000);
  EXPECT_EQ(doubled.data, cat({be32(256), *sm2_public_of(two)})) << "[2]G";
  Bytes off = key_.public_key;
  off[40] ^= 1;
  EXPECT_EQ(mult_add(0, 0, cat({be32(256), two}), 0, cat({be32(256), off})).sw, 0x6A80) << "off the curve";
  // Operation 2 takes its scalar from the signing key. It needs the user PIN, and then [d]G equals
  // the stored public key.
  EXPECT_EQ(mult_add(2, 1, absent_scalar, 1, absent_point).sw, 0x6982) << "the signing key needs the PIN";
  state_.security.apps[0].user_verified = true;
  Response signing = mult_add(2, 1, absent_scalar, 1, absent_point);
  ASSERT_EQ(signing.sw, 0x9000);
  EXPECT_EQ(signing.data, cat({be32(256), key_.public_key})) << "[d]G is the public key";
  // Operation 1 asks for an encryption pair, which container 2 lacks. Giving a scalar together
  // with a key, or using operation 3, is refused with 6A80.
  EXPECT_EQ(mult_add(1, 1, absent_scalar, 1, absent_point).sw, 0x6A88) << "no encryption key pair";
  EXPECT_EQ(mult_add(2, 0, cat({be32(256), two}), 1, absent_point).sw, 0x6A80) << "no scalar with a key";
  EXPECT_EQ(mult_add(3, 1, absent_scalar, 1, absent_point).sw, 0x6A80);

  const Bytes five = cat({be32(256), Bytes(31, 0), Bytes{5}});
  // The answer must be the 36-byte scalar 5, which the test reads as 1 * 5 + 0.
  Response sum = run(command(0xD2, cat({be16(1), be16(2), be16(1), be16(1), absent_scalar, five, absent_scalar}), true));
  ASSERT_EQ(sum.sw, 0x9000);
  EXPECT_EQ(sum.data, cat({be32(256), Bytes(31, 0), Bytes{5}})) << "1 * 5 + 0";
}

}  // namespace
}  // namespace softtoken
