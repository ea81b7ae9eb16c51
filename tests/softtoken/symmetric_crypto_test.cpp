// The software token's symmetric side and curve arithmetic, without a transport: SM4 streams in
// the four modes against OpenSSL's one-shot encryption, the padding rules, the CBC-MAC, the digest
// state, point and scalar arithmetic and both sides of the SM2 key agreement.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "cipher_stream.h"
#include "digest_state.h"
#include "key_crypto.h"
#include "sm2_agreement.h"
#include "sm2_curve.h"

namespace softtoken {
namespace {

Bytes hex(const std::string& text) { return *from_hex(text); }

Bytes sequence(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// OpenSSL's own one-shot SM4, with or without its PKCS#7 padding.
Bytes openssl_sm4(CipherMode mode, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in, bool pad) {
  const EVP_CIPHER* cipher = mode == CipherMode::Ecb   ? EVP_sm4_ecb()
                             : mode == CipherMode::Cbc ? EVP_sm4_cbc()
                             : mode == CipherMode::Cfb ? EVP_sm4_cfb128()
                                                       : EVP_sm4_ofb();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  Bytes out(in.size() + 32);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail), 1);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// Whole blocks through updates of the given sizes, the rest through the final step (which, when
// decrypting with padding, gets the last block as the host sends it).
Bytes run_stream(CipherStream stream, const Bytes& key, const Bytes& in, size_t piece) {
  Bytes out;
  size_t offset = 0;
  size_t whole = in.size() / kSm4BlockSize * kSm4BlockSize;
  if (!stream.encrypt && stream.padding == 1 && whole >= kSm4BlockSize) whole -= kSm4BlockSize;
  while (offset < whole) {
    const size_t n = std::min(piece, whole - offset);
    Bytes part;
    EXPECT_EQ(stream_update(stream, key, Bytes(in.begin() + offset, in.begin() + offset + n), &part),
              StreamError::None);
    out.insert(out.end(), part.begin(), part.end());
    offset += n;
  }
  Bytes part;
  EXPECT_EQ(stream_final(stream, key, Bytes(in.begin() + offset, in.end()), &part), StreamError::None);
  out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(Sm4Stream, StandardVector) {
  const Bytes key = hex("0123456789abcdeffedcba9876543210");
  CipherStream stream{true, CipherMode::Ecb, 0, Bytes(16, 0)};
  Bytes out;
  ASSERT_EQ(stream_update(stream, key, key, &out), StreamError::None);
  EXPECT_EQ(to_hex(out), "681edf34d206965e86b3e94f536e4246");
}

// Every mode, both padding types, pieces that cut the input differently: the stream's output
// equals OpenSSL's one-shot result, and decrypting it gives the input back.
TEST(Sm4Stream, ModesAndPaddingMatchOneShotEncryption) {
  const Bytes key = sequence(16, 0x40);
  const Bytes iv = sequence(16, 0x90);
  for (CipherMode mode : {CipherMode::Ecb, CipherMode::Cbc, CipherMode::Cfb, CipherMode::Ofb}) {
    for (uint32_t padding : {0u, 1u}) {
      for (size_t length : {0u, 16u, 20u, 400u}) {
        const bool stream_mode = mode == CipherMode::Cfb || mode == CipherMode::Ofb;
        if (padding == 0 && length % 16 != 0 && !stream_mode) continue;
        const Bytes plain = sequence(length, 1);
        Bytes padded = plain;
        if (padding == 1) padded.insert(padded.end(), 16 - length % 16, static_cast<uint8_t>(16 - length % 16));
        const Bytes expected = openssl_sm4(mode, true, key, iv, padded, false);
        for (size_t piece : {16u, 176u, 192u}) {
          SCOPED_TRACE(testing::Message()
                       << "mode " << int(mode) << " padding " << padding << " length " << length << " piece " << piece);
          const Bytes cipher = run_stream(CipherStream{true, mode, padding, iv}, key, plain, piece);
          EXPECT_EQ(cipher, expected);
          EXPECT_EQ(run_stream(CipherStream{false, mode, padding, iv}, key, cipher, piece), plain);
        }
      }
    }
  }
}

TEST(Sm4Stream, FinalPieceRules) {
  const Bytes key(16, 7);
  const Bytes iv(16, 9);
  Bytes out;
  CipherStream ecb{true, CipherMode::Ecb, 0, iv};
  EXPECT_EQ(stream_final(ecb, key, Bytes(4, 1), &out), StreamError::Length) << "ECB without padding";
  CipherStream cbc{true, CipherMode::Cbc, 0, iv};
  EXPECT_EQ(stream_update(cbc, key, Bytes(20, 1), &out), StreamError::Length) << "updates take whole blocks";
  // A whole final block is encrypted as it is even with padding type 1; an empty one becomes a
  // block of padding.
  CipherStream padded{true, CipherMode::Ecb, 1, iv};
  ASSERT_EQ(stream_final(padded, key, Bytes(16, 1), &out), StreamError::None);
  EXPECT_EQ(out, openssl_sm4(CipherMode::Ecb, true, key, iv, Bytes(16, 1), false));
  ASSERT_EQ(stream_final(padded, key, Bytes(), &out), StreamError::None);
  EXPECT_EQ(out, openssl_sm4(CipherMode::Ecb, true, key, iv, Bytes(16, 16), false));
  // A decrypted last block without a valid padding comes back whole.
  const Bytes zero_filled =
      openssl_sm4(CipherMode::Ecb, true, key, iv, Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false);
  CipherStream decrypt{false, CipherMode::Ecb, 1, iv};
  ASSERT_EQ(stream_final(decrypt, key, zero_filled, &out), StreamError::None);
  EXPECT_EQ(out.size(), 16u);
}

TEST(Sm4Stream, CbcMacIsTheLastCbcBlock) {
  const Bytes key = sequence(16, 3);
  const Bytes iv = sequence(16, 0x30);
  const Bytes data = sequence(48, 5);
  Bytes chain = iv;
  ASSERT_EQ(mac_update(chain, key, Bytes(data.begin(), data.begin() + 16)), StreamError::None);
  ASSERT_EQ(mac_update(chain, key, Bytes(data.begin() + 16, data.end())), StreamError::None);
  const Bytes cbc = openssl_sm4(CipherMode::Cbc, true, key, iv, data, false);
  EXPECT_EQ(chain, Bytes(cbc.end() - 16, cbc.end()));
  EXPECT_EQ(mac_update(chain, key, Bytes(4, 0)), StreamError::Length);
}

TEST(DigestStateTest, KnownAnswersAndCopies) {
  const Bytes abc{'a', 'b', 'c'};
  const struct {
    uint8_t code;
    std::string digest;
  } cases[] = {
      {1, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {2, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    DigestState state;
    ASSERT_TRUE(state.start(c.code));
    ASSERT_TRUE(state.update(Bytes{'a'}));
    DigestState copy = state;
    ASSERT_TRUE(state.update(Bytes{'b', 'c'}));
    ASSERT_TRUE(copy.update(Bytes{'b', 'c'}));
    Bytes digest, copied;
    ASSERT_TRUE(state.finish(&digest));
    ASSERT_TRUE(copy.finish(&copied));
    EXPECT_EQ(to_hex(digest), c.digest);
    EXPECT_EQ(copied, digest);
    EXPECT_FALSE(state.active()) << "finishing ends the digest";
  }
  DigestState none;
  EXPECT_FALSE(none.start(4));
  EXPECT_FALSE(none.update(abc));
}

TEST(Sm2Curve, PointAndScalarArithmetic) {
  const auto a = sm2_generate();
  const auto b = sm2_generate();
  ASSERT_TRUE(a && b);
  // [k]G is the public key of k.
  EXPECT_EQ(sm2_mult_add(a->private_key, std::nullopt, std::nullopt), a->public_key);
  // [a]G + [b]G = [a + b]G, and P1 + P2 with no scalar.
  const auto sum = sm2_mod_mult_add(std::nullopt, a->private_key, b->private_key);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sm2_mult_add(a->private_key, std::nullopt, b->public_key), sm2_public_of(*sum));
  EXPECT_EQ(sm2_mult_add(std::nullopt, a->public_key, b->public_key), sm2_public_of(*sum));
  // [a * b]G = [a]([b]G).
  const auto product = sm2_mod_mult_add(a->private_key, b->private_key, std::nullopt);
  ASSERT_TRUE(product);
  EXPECT_EQ(sm2_mult_add(a->private_key, b->public_key, std::nullopt), sm2_public_of(*product));
  // Points off the curve and a result at infinity are refused.
  Bytes off = a->public_key;
  off[63] ^= 1;
  EXPECT_FALSE(sm2_mult_add(std::nullopt, off, std::nullopt));
  EXPECT_FALSE(sm2_mult_add(Bytes(32, 0), std::nullopt, std::nullopt));
}

struct Party {
  RawKeyPair key;
  RawKeyPair ephemeral;
  Bytes id;
};

Party make_party(const std::string& id) {
  Party p{*sm2_generate(), *sm2_generate(), Bytes(id.begin(), id.end())};
  return p;
}

TEST(Sm2Agreement, BothSidesDeriveTheSameKeyAndConfirmations) {
  const Party a = make_party("ALICE123@YAHOO.COM");
  const Party b = make_party("BILL456@YAHOO.COM");
  const Bytes za = sm2_z(a.key.public_key, a.id);
  const Bytes zb = sm2_z(b.key.public_key, b.id);
  const auto responder = sm2_agree({b.key.private_key, b.ephemeral.private_key, b.ephemeral.public_key},
                                   {a.key.public_key, a.ephemeral.public_key}, false, za, zb, 16);
  const auto initiator = sm2_agree({a.key.private_key, a.ephemeral.private_key, a.ephemeral.public_key},
                                   {b.key.public_key, b.ephemeral.public_key}, true, za, zb, 16);
  ASSERT_TRUE(responder && initiator);
  EXPECT_EQ(initiator->key.size(), 16u);
  EXPECT_EQ(initiator->key, responder->key);
  EXPECT_EQ(initiator->confirm_02, responder->confirm_02) << "S1 = SB";
  EXPECT_EQ(initiator->confirm_03, responder->confirm_03) << "SA = S2";
  EXPECT_NE(initiator->confirm_02, initiator->confirm_03);

  // Another ephemeral key on one side, or the other side's IDs swapped: no agreement.
  const Party other = make_party("ALICE123@YAHOO.COM");
  const auto wrong = sm2_agree({a.key.private_key, other.ephemeral.private_key, other.ephemeral.public_key},
                               {b.key.public_key, b.ephemeral.public_key}, true, za, zb, 16);
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->key, responder->key);
  const auto swapped = sm2_agree({a.key.private_key, a.ephemeral.private_key, a.ephemeral.public_key},
                                 {b.key.public_key, b.ephemeral.public_key}, true, zb, za, 16);
  EXPECT_NE(swapped->key, responder->key);
  Bytes off = b.ephemeral.public_key;
  off[10] ^= 0x40;
  EXPECT_FALSE(sm2_agree({a.key.private_key, a.ephemeral.private_key, a.ephemeral.public_key}, {b.key.public_key, off},
                         true, za, zb, 16));
}

TEST(Sm2Agreement, KdfAndXBar) {
  // x̄ keeps the low 127 bits of x and sets bit 127.
  Bytes point(64, 0xFF);
  const Bytes x_bar = sm2_agreement_x_bar(point);
  EXPECT_EQ(to_hex(x_bar), std::string(32, '0') + "ffffffffffffffffffffffffffffffff");
  point.assign(64, 0);
  EXPECT_EQ(to_hex(sm2_agreement_x_bar(point)), std::string(32, '0') + "80" + std::string(30, '0'));
  // The KDF's first block is SM3(Z || 00000001); longer outputs continue with the next counter.
  const Bytes z{1, 2, 3};
  const Bytes k = sm2_kdf(z, 40);
  ASSERT_EQ(k.size(), 40u);
  DigestState sm3;
  sm3.start(1);
  sm3.update(Bytes{1, 2, 3, 0, 0, 0, 1});
  Bytes first;
  sm3.finish(&first);
  EXPECT_EQ(Bytes(k.begin(), k.begin() + 32), first);
  EXPECT_EQ(sm2_kdf(z, 16), Bytes(k.begin(), k.begin() + 16));
}

}  // namespace
}  // namespace softtoken
