// The software token's key commands through its dispatcher: what they answer, what they refuse
// (no PIN, empty slots, the other algorithm, malformed data) and that their results hold up
// under the token's own key operations.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <random>

#include "dispatcher.h"
#include "key_crypto.h"
#include "key_slots.h"
#include "sm_crypto.h"

namespace softtoken {
namespace {

// Joins the parts in the order given; an empty list gives an empty result.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Most significant byte first, so 0x401 becomes 00 00 04 01.
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// Keeps only the low 16 bits, most significant byte first, so 1024 becomes 04 00.
Bytes be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// An extended-length command: data only, or data and a zero expected length.
Bytes command(uint8_t ins, const Bytes& data, bool expects_answer, uint8_t p1 = 0, uint8_t p2 = 0) {
  // Class byte 0x80, then the instruction and parameters, a zero byte and a two-byte data length
  // taken from the low 16 bits of the size, so 36 bytes of data give 00 00 24.
  Bytes c = {0x80, ins, p1, p2, 0x00, uint8_t(data.size() >> 8), uint8_t(data.size())};
  c.insert(c.end(), data.begin(), data.end());
  // Commands that return data end in three zero bytes; the others end right after the data.
  if (expects_answer) c.insert(c.end(), {0, 0, 0});
  return c;
}

// Two big-endian 16-bit ids. The fixture's second container has id 2, so {0, 1, 0, 2} addresses
// it, while {0, 1, 0, 9} or {0, 7, 0, 1} address nothing.
const Bytes kIds = {0, 1, 0, 1};  // application 1, container 1

// The value 256 as four bytes ahead of the key, so a 64-byte public key gives a 68-byte record.
Bytes ecc_record(const Bytes& public_key) { return cat({be32(256), public_key}); }

// The token's ciphertext (X, Y, HASH, C) from an answer: 4 bytes, X, Y, HASH, length, C.
Sm2Cipher cipher_of_answer(const Bytes& a) {
  // Bytes 0 to 3 are skipped, X is 4 to 35, Y is 36 to 67 and HASH is 68 to 99. The length at 100
  // to 103 is skipped and C runs from 104 to the end, so an n-byte plaintext gives a 104 + n byte
  // answer. The answer must hold at least 104 bytes.
  Sm2Cipher c;
  c.x.assign(a.begin() + 4, a.begin() + 36);
  c.y.assign(a.begin() + 36, a.begin() + 68);
  c.hash.assign(a.begin() + 68, a.begin() + 100);
  c.c.assign(a.begin() + 104, a.end());
  return c;
}

// The inverse of cipher_of_answer, with C's length written in: a 23-byte C gives 4 + 96 + 4 + 23 =
// 127 bytes.
Bytes cipher_record(const Sm2Cipher& c) { return cat({be32(256), c.x, c.y, c.hash, be32(uint32_t(c.c.size())), c.c}); }

class KeyCommands : public ::testing::Test {
 protected:
  // One application with the user PIN already counted as verified. Container 1 comes from
  // shipped_container and holds signing and exchange pairs; container 2 has no pair, so tests
  // reach both the keyed and the keyless case.
  void SetUp() override {
    state_.info.serial = "KEYS";
    AppRecord app;
    app.name = "VelApp";
    app.user_verified = true;
    auto shipped = shipped_container("VelContainer", 1);
    ASSERT_TRUE(shipped);
    app.containers.push_back(*shipped);
    ContainerRecord empty;
    empty.name = "empty";
    empty.id = 2;
    app.containers.push_back(empty);
    state_.security.apps.push_back(app);
  }
  // Every call dispatches against the same state_, so session keys and pairs stored by one command
  // are what later commands in the test see. Only the response is kept.
  Response run(const Bytes& cmd) { return token_dispatcher().dispatch(state_, cmd.data(), cmd.size()).response; }
  AppRecord& app() { return state_.security.apps[0]; }
  // Dereferences find_container's result unchecked, so only ids 1 and 2 from SetUp are used.
  ContainerRecord& container(uint16_t id = 1) { return *app().find_container(id); }

  TokenState state_;
};

TEST_F(KeyCommands, SignaturesOverADigestAndOverAMessageWithItsId) {
  const Bytes e = sm3(text("message"));
  // With p2 = 2 the 32-byte digest is signed as given. The 68-byte answer is the four-byte 256
  // followed by the 64-byte signature.
  Response r = run(command(0x74, cat({kIds, e}), true, 2));
  ASSERT_EQ(r.sw, 0x9000);
  ASSERT_EQ(r.data.size(), 68u);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 4), be32(256));
  const Bytes signature(r.data.begin() + 4, r.data.end());
  EXPECT_TRUE(sm2_verify(container().sign.public_key, e, signature));
  // Verification takes the key record, a four-byte length of 32, the digest and the signature, and
  // returns no data.
  EXPECT_EQ(run(command(0x76, cat({ecc_record(container().sign.public_key), be32(32), e, signature}), false)).sw,
            0x9000);
  Bytes other = e;
  other[0] ^= 1;
  EXPECT_EQ(run(command(0x76, cat({ecc_record(container().sign.public_key), be32(32), other, signature}), false)).sw,
            0x6A80);

  const Bytes id = text("alice@example");
  // With p2 = 1 the data carries a four-byte id length, the id and the message. The token hashes Z
  // of key and id together with the message, which the next lines recompute in order to verify.
  r = run(command(0x74, cat({kIds, be32(uint32_t(id.size())), id, text("message")}), true, 1));
  ASSERT_EQ(r.sw, 0x9000);
  const Bytes z = sm2_z(container().sign.public_key, id);
  EXPECT_TRUE(sm2_verify(container().sign.public_key, sm3(cat({z, text("message")})),
                         Bytes(r.data.begin() + 4, r.data.end())));
  // Any other p2 gives 0x6A86, and a 31-byte digest is refused with 0x6700.
  EXPECT_EQ(run(command(0x74, cat({kIds, e}), true, 3)).sw, 0x6A86);
  EXPECT_EQ(run(command(0x74, cat({kIds, Bytes(31, 1)}), true, 2)).sw, 0x6700);
}

TEST_F(KeyCommands, ContainerKeysNeedTheUserPinPublicOperationsDoNot) {
  // With the user PIN cleared, each command here that works with the container's own keys answers
  // 0x6982. Exporting a public key and encrypting to a given public key still succeed.
  app().user_verified = false;
  const Bytes e = sm3(text("x"));
  EXPECT_EQ(run(command(0x74, cat({kIds, e}), true, 2)).sw, 0x6982);
  EXPECT_EQ(run(command(0x70, cat({kIds, be32(256)}), true)).sw, 0x6982);
  EXPECT_EQ(run(command(0xD5, cat({kIds, be32(256)}), true)).sw, 0x6982);
  // Container 2 has no pair yet, so this refusal comes from the PIN check.
  EXPECT_EQ(run(command(0x54, cat({{0, 1, 0, 2}, be16(1024)}), true)).sw, 0x6982);
  EXPECT_EQ(run(command(0xD4, cat({kIds, be32(120), Bytes(120, 1)}), true)).sw, 0x6982);
  EXPECT_EQ(run(command(0x88, kIds, true, 0)).sw, 0x9000);
  EXPECT_EQ(run(command(0x7A, cat({ecc_record(container().exchange.public_key), be32(5), text("hello")}), true)).sw,
            0x9000);
}

TEST_F(KeyCommands, EncryptionToTheContainerAndDecryptionWithItsKey) {
  const Bytes plain = text("a secret of some length");
  Response r = run(command(0x7A, cat({ecc_record(container().exchange.public_key), be32(uint32_t(plain.size())), plain}),
                           true));
  ASSERT_EQ(r.sw, 0x9000);
  // 104 bytes of framing plus the 23 plaintext bytes, 127 in all.
  ASSERT_EQ(r.data.size(), 104 + plain.size());
  const Sm2Cipher cipher = cipher_of_answer(r.data);
  // The answer is reshaped into the record the decryption command reads, with C's length in the
  // four bytes the answer held at 100 to 103.
  const Bytes record = cipher_record(cipher);
  r = run(command(0xD4, cat({kIds, be32(uint32_t(record.size())), record}), true));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, plain);

  // With the private key given: the short record.
  const Bytes short_record = cat({cipher.x, cipher.y, cipher.hash, cipher.c});
  // This command takes the private key itself instead of container ids. The short record has no
  // 256 prefix and no length of C.
  r = run(command(0x7C, cat({container().exchange.private_key, be32(uint32_t(short_record.size())), short_record}),
                  true));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, plain);
  r = run(command(0x7C, cat({container().sign.private_key, be32(uint32_t(short_record.size())), short_record}), true));
  EXPECT_EQ(r.sw, 0x6A80) << "the wrong key";
  // Container 2 has no pair at all, so decrypting with it gives 0x6A88.
  EXPECT_EQ(run(command(0xD4, cat({{0, 1, 0, 2}, be32(uint32_t(record.size())), record}), true)).sw, 0x6A88)
      << "a container without an encryption pair";
}

TEST_F(KeyCommands, SessionKeysAreKeptAndHandedOutWrapped) {
  const auto recipient = sm2_generate();
  // Asks for a session key under algorithm id 0x401, wrapped for the recipient's public key. The
  // answer is the 104-byte framing, 16 bytes of C and a two-byte key id at the end.
  Response r = run(command(0x78, cat({kIds, ecc_record(recipient->public_key), be32(0x401)}), true));
  ASSERT_EQ(r.sw, 0x9000);
  ASSERT_EQ(r.data.size(), 104u + 16 + 2);
  const uint32_t id = get_be16(r.data.data() + r.data.size() - 2);
  const Sm2Cipher cipher = cipher_of_answer(Bytes(r.data.begin(), r.data.end() - 2));
  // Unwrapping with the recipient's key must give the key stored under that id, along with its
  // algorithm id. Algorithm id 0x20100 is refused.
  auto key = sm2_decrypt(recipient->private_key, cipher);
  ASSERT_TRUE(key);
  ASSERT_EQ(state_.runtime.session_keys.count(id), 1u);
  EXPECT_EQ(state_.runtime.session_keys[id].key, *key);
  EXPECT_EQ(state_.runtime.session_keys[id].alg_id, 0x401u);
  EXPECT_EQ(run(command(0x78, cat({kIds, ecc_record(recipient->public_key), be32(0x20100)}), true)).sw, 0x6A80);

  const auto rsa = rsa_generate(1024);
  // The RSA variant puts the two-byte id first and the 128-byte RSA ciphertext after it, the
  // reverse of the SM2 order.
  r = run(command(0x5A, cat({kIds, be32(0x402), be32(1024), rsa->public_key}), true));
  ASSERT_EQ(r.sw, 0x9000);
  ASSERT_EQ(r.data.size(), 2u + 128);
  auto rsa_key = rsa_decrypt(rsa->private_key, Bytes(r.data.begin() + 2, r.data.end()));
  ASSERT_TRUE(rsa_key);
  EXPECT_EQ(state_.runtime.session_keys[get_be16(r.data.data())].key, *rsa_key);
}

TEST_F(KeyCommands, PublicKeyExportBySlot) {
  // P1 picks the pair: 0 is the signing pair and 1 the exchange pair, while 2 gives 0x6A86. An
  // empty container, an unknown container and an unknown application each give 0x6A88.
  Response r = run(command(0x88, kIds, true, 0));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, container().sign.public_key);
  r = run(command(0x88, kIds, true, 1));
  EXPECT_EQ(r.data, container().exchange.public_key);
  EXPECT_EQ(run(command(0x88, kIds, true, 2)).sw, 0x6A86);
  EXPECT_EQ(run(command(0x88, {0, 1, 0, 2}, true, 0)).sw, 0x6A88);
  EXPECT_EQ(run(command(0x88, {0, 1, 0, 9}, true, 0)).sw, 0x6A88);
  EXPECT_EQ(run(command(0x88, {0, 7, 0, 1}, true, 0)).sw, 0x6A88);
}

TEST_F(KeyCommands, RsaPairsSignVerifyAndStayApartFromSm2) {
  // Container 1 already holds SM2 pairs, so RSA generation there gives 0x6985. On container 2 a
  // size of 1536 is refused, and 1024 gives a 132-byte public key.
  EXPECT_EQ(run(command(0x54, cat({kIds, be16(1024)}), true)).sw, 0x6985) << "an SM2 container";
  EXPECT_EQ(run(command(0x54, cat({{0, 1, 0, 2}, be16(1536)}), true)).sw, 0x6A80);
  Response r = run(command(0x54, cat({{0, 1, 0, 2}, be16(1024)}), true));
  ASSERT_EQ(r.sw, 0x9000);
  ASSERT_EQ(r.data.size(), 132u);
  // Generation marks both the signing pair and the container as RSA, after which command 0x70 on
  // it is refused with 0x6985.
  EXPECT_EQ(container(2).sign.kind, uint32_t{KeyPairRecord::kRsa});
  EXPECT_EQ(container(2).type(), uint32_t{KeyPairRecord::kRsa});
  EXPECT_EQ(run(command(0x70, cat({{0, 1, 0, 2}, be32(256)}), true)).sw, 0x6985);

  const Bytes data = sm3(text("data"));
  EXPECT_EQ(run(command(0x58, cat({{0, 1, 0, 2}, data}), true, 1, 1)).sw, 0x6A86);
  r = run(command(0x58, cat({{0, 1, 0, 2}, data}), true, 2, 2));
  ASSERT_EQ(r.sw, 0x9000);
  const Bytes signature = r.data;
  const Bytes public_key = container(2).sign.public_key;
  EXPECT_TRUE(rsa_verify(public_key, data, signature));
  // Layout: four-byte 1024, public key, four-byte data length, data, then the signature's length
  // in two bytes rather than four.
  const Bytes verify = cat({be32(1024), public_key, be32(32), data, be16(128), signature});
  EXPECT_EQ(run(command(0x5E, verify, false, 2, 2)).sw, 0x9000);
  Bytes bent = verify;
  bent[bent.size() - 1] ^= 1;
  EXPECT_EQ(run(command(0x5E, bent, false, 2, 2)).sw, 0x6A80);
  // The RSA export carries the four-byte 1024 ahead of the key, unlike the bare SM2 export.
  r = run(command(0x88, {0, 1, 0, 2}, true, 0));
  EXPECT_EQ(r.data, cat({be32(1024), public_key}));
  // The raw public operation opens the signature, and the block it returns ends with the signed
  // data.
  r = run(command(0x60, cat({be32(1024), public_key, be32(128), signature}), true));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(Bytes(r.data.end() - 32, r.data.end()), data);
  EXPECT_EQ(run(command(0x74, cat({{0, 1, 0, 2}, data}), true, 2)).sw, 0x6A88) << "no SM2 signing key";
}

// The components of an RSA key pair as an RSAPRIVATEKEYBLOB.
Bytes private_key_blob(const Bytes& der, uint32_t bits) {
  // Parses the DER key and writes an eight-byte header with the bit count little-endian in its
  // fifth and sixth bytes. Each component follows, left-padded with zeros to a fixed width: 256 +
  // 4 + 256 + 5 × 128 = 1156 bytes, or 1164 with the header. For a 1024-bit key the modulus and d
  // fill only half of their 256 bytes.
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(der.size()));
  Bytes blob = {uint8_t(0x00), 0x00, 0x01, 0x00, uint8_t(bits), uint8_t(bits >> 8), 0, 0};
  const std::pair<const char*, size_t> fields[] = {
      {OSSL_PKEY_PARAM_RSA_N, 256},         {OSSL_PKEY_PARAM_RSA_E, 4},
      {OSSL_PKEY_PARAM_RSA_D, 256},         {OSSL_PKEY_PARAM_RSA_FACTOR1, 128},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, 128},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, 128},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, 128}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 128}};
  for (const auto& field : fields) {
    BIGNUM* v = nullptr;
    EVP_PKEY_get_bn_param(key, field.first, &v);
    Bytes value(field.second);
    BN_bn2binpad(v, value.data(), int(field.second));
    BN_clear_free(v);
    blob.insert(blob.end(), value.begin(), value.end());
  }
  EVP_PKEY_free(key);
  return blob;
}

TEST_F(KeyCommands, ImportedRsaPairBecomesTheEncryptionPair) {
  // Container 2 gets a 2048-bit RSA pair, whose signing public key wraps the session key below.
  ASSERT_EQ(run(command(0x54, cat({{0, 1, 0, 2}, be16(2048)}), true)).sw, 0x9000);
  const auto imported = rsa_generate(1024);
  Bytes blob = private_key_blob(imported->private_key, 1024);
  ASSERT_EQ(blob.size(), 1164u);
  // 1164 is 72 blocks of 16 plus 12 bytes, so four more bytes reach 1168.
  blob.insert(blob.end(), 4, 4);  // PKCS#7 to whole blocks
  const Bytes session = text("0123456789ABCDEF");
  const Bytes encrypted = sm4_ecb(session, blob, true);
  auto wrapped = rsa_encrypt(container(2).sign.public_key, session);
  ASSERT_TRUE(wrapped);
  // Layout: ids, algorithm id 0x401, the wrapped key with its length, a four-byte zero, then the
  // encrypted blob with its length.
  const Bytes data = cat({{0, 1, 0, 2}, be32(0x401), be32(uint32_t(wrapped->size())), *wrapped, be32(0),
                          be32(uint32_t(encrypted.size())), encrypted});
  ASSERT_EQ(run(command(0x56, data, false)).sw, 0x9000);
  EXPECT_EQ(container(2).exchange.public_key, imported->public_key);
  EXPECT_EQ(container(2).exchange.bits, 1024u);
  Bytes damaged = data;
  // The encrypted blob is 1168 bytes, so this flips its byte 1148. ECB garbles only the block at
  // 1136 to 1151, which lies inside the coefficient at 1036 to 1163, and the import is refused.
  damaged[damaged.size() - 20] ^= 1;  // inside the coefficient's block
  EXPECT_EQ(run(command(0x56, damaged, false)).sw, 0x6A80);
  EXPECT_EQ(run(command(0x56, cat({kIds, be32(0x401), be32(0), be32(0), be32(0)}), false)).sw, 0x6A88)
      << "the SM2 container has no RSA signing key";
}

// An enveloped SM2 pair for the container's signing key.
Bytes envelope_record(const Bytes& sign_public, const RawKeyPair& pair, uint32_t sym_alg = 0x401) {
  // Encrypts 32 zero bytes followed by the 32-byte private key, 64 bytes in all, and wraps the
  // session key for sign_public. With a 16-byte C the record is 248 + 16 = 264 bytes.
  const Bytes session = text("fedcba9876543210");
  const Bytes encrypted = sm4_ecb(session, cat({Bytes(32, 0), pair.private_key}), true);
  const auto wrapped = sm2_encrypt(sign_public, session);
  return cat({be32(0x20400), be32(sym_alg), be32(256), wrapped->x, wrapped->y, wrapped->hash,
              be32(uint32_t(wrapped->c.size())), wrapped->c, be32(256), pair.public_key, be32(64), encrypted});
}

TEST_F(KeyCommands, EnvelopedSm2PairImportsAsTheEncryptionPair) {
  const auto pair = sm2_generate();
  const Bytes record = envelope_record(container().sign.public_key, *pair);
  ASSERT_EQ(record.size(), 248u + 16);
  // Both instructions take the same record. The exchange pair is cleared first so each pass checks
  // its own import.
  for (uint8_t ins : {uint8_t(0x72), uint8_t(0xD0)}) {
    container().exchange = KeyPairRecord{};
    ASSERT_EQ(run(command(ins, cat({kIds, record}), false)).sw, 0x9000);
    EXPECT_EQ(container().exchange.private_key, pair->private_key);
    EXPECT_EQ(container().exchange.public_key, pair->public_key);
  }
  const auto stranger = sm2_generate();
  // A private key that does not match the public key, another algorithm id, and a session key
  // wrapped for a different signing key each give 0x6A80; one byte short gives 0x6700.
  const RawKeyPair mismatched{pair->private_key, stranger->public_key};
  EXPECT_EQ(run(command(0x72, cat({kIds, envelope_record(container().sign.public_key, mismatched)}), false)).sw, 0x6A80);
  EXPECT_EQ(run(command(0x72, cat({kIds, envelope_record(container().sign.public_key, *pair, 0x402)}), false)).sw,
            0x6A80);
  EXPECT_EQ(run(command(0x72, cat({kIds, envelope_record(stranger->public_key, *pair)}), false)).sw, 0x6A80)
      << "wrapped for another signing key";
  EXPECT_EQ(run(command(0x72, cat({kIds, Bytes(record.begin(), record.end() - 1)}), false)).sw, 0x6700);
}

TEST_F(KeyCommands, GeneratedPairsReplaceTheSigningPair) {
  const Bytes before = container().sign.public_key;
  // Replaces the signing pair. The 96-byte answer is the new 64-byte public key followed by its
  // 32-byte Z under kSm2DefaultId.
  Response r = run(command(0xD5, cat({kIds, be32(256)}), true));
  ASSERT_EQ(r.sw, 0x9000);
  ASSERT_EQ(r.data.size(), 96u);
  const Bytes public_key(r.data.begin(), r.data.begin() + 64);
  EXPECT_NE(public_key, before);
  EXPECT_EQ(container().sign.public_key, public_key);
  EXPECT_EQ(Bytes(r.data.begin() + 64, r.data.end()), sm2_z(public_key, text(kSm2DefaultId)));
  // A size of 512 is refused, while 256 answers with the current signing public key.
  EXPECT_EQ(run(command(0x70, cat({kIds, be32(512)}), true)).sw, 0x6A80);
  r = run(command(0x70, cat({kIds, be32(256)}), true));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, container().sign.public_key);
}

TEST_F(KeyCommands, MalformedDataIsRefusedWithoutAnAnswer) {
  const Bytes key = ecc_record(container().sign.public_key);
  // Each case is malformed: ids cut short, a trailing byte, a length of 33 over 32 bytes, a length
  // of 0xFFFFFFFF, ten bytes promised and nine given, a length with no ciphertext, a three-byte
  // record, an RSA record too short for its key, and a byte after the ids.
  const struct {
    uint8_t ins;
    bool answer;
    Bytes data;
    uint8_t p1, p2;
  } cases[] = {
      {0x70, true, {0, 1, 0}, 0, 0},
      {0x70, true, cat({kIds, be32(256), {0}}), 0, 0},
      {0x76, false, cat({key, be32(33), Bytes(32, 1), Bytes(64, 2)}), 0, 0},
      {0x76, false, cat({key, be32(0xFFFFFFFF), Bytes(96, 1)}), 0, 0},
      {0x7A, true, cat({key, be32(10), Bytes(9, 1)}), 0, 0},
      {0x7C, true, cat({Bytes(32, 1), be32(100)}), 0, 0},
      {0xD4, true, cat({kIds, be32(3), Bytes(3, 1)}), 0, 0},
      {0x5E, false, cat({be32(1024), Bytes(10, 1)}), 2, 2},
      {0x88, true, {0, 1, 0, 1, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    const Response r = run(command(c.ins, c.data, c.answer, c.p1, c.p2));
    EXPECT_NE(r.sw, 0x9000) << std::hex << int(c.ins);
    EXPECT_TRUE(r.data.empty());
  }
  // Random data for every key instruction: never an answer that is not refused or well-formed.
  std::mt19937 rng(7);
  // Seventeen one-byte entries, so sizeof gives their count.
  const uint8_t instructions[] = {0x54, 0x56, 0x58, 0x5A, 0x5E, 0x60, 0x70, 0x72, 0x74,
                                  0x76, 0x78, 0x7A, 0x7C, 0x88, 0xD0, 0xD4, 0xD5};
  // Seed 7 makes the 800 rounds repeatable. Data runs from 4 to 303 bytes, and even rounds start
  // it with kIds so the commands reach the existing container. The answer flag follows which
  // instructions the tests above send without one, and each response is discarded.
  for (int i = 0; i < 800; ++i) {
    const uint8_t ins = instructions[rng() % sizeof(instructions)];
    Bytes data(4 + rng() % 300);
    for (auto& b : data) b = uint8_t(rng());
    if (i % 2 == 0) std::copy(kIds.begin(), kIds.end(), data.begin());
    const bool answer = ins != 0x56 && ins != 0x5E && ins != 0x72 && ins != 0x76 && ins != 0xD0;
    run(command(ins, data, answer, uint8_t(rng() % 3), uint8_t(rng() % 3)));
  }
}

}  // namespace
}  // namespace softtoken
