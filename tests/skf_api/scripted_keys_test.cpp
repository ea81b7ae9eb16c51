// The key functions against a scripted token: the command bytes they send, how they take the
// answers apart, their own result codes, and that no answer makes them read or write outside the
// caller's buffers. Runs on Linux and under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "cmd_keys.h"
#include "scripted_token.h"
#include "skf_handles.h"

namespace {

using namespace skftest;
using scripted::Bytes;

// kIds holds kAppId and then kContainerId, each as two big-endian bytes. This is the form in which
// the container's identity follows the header of most commands in the expected byte strings below.
constexpr std::uint16_t kAppId = 0x002A;
constexpr std::uint16_t kContainerId = 0x0007;
const Bytes kIds = {0x00, 0x2A, 0x00, 0x07};

// Each byte is `first + i` cut to eight bits, so the count wraps past 0xFF. For example, Range(3,
// 0xFE) gives FE FF 00. The tests use distinct starting values so that every field of a record can
// be recognised in the sent or returned bytes.
Bytes Range(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Writes the most significant byte first. For example, Be32(256) gives 00 00 01 00, and
// Be32(0x01020304) gives 01 02 03 04.
Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Joins the parts in the order given. The expected records are written as a list of their fields
// in the order the token sees them.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The encoding of a command the builders made.
Bytes Encoded(vel::Capdu* built) {
  // Takes ownership of the builder's result, so each command built in a case table is deleted here
  // once it is encoded.
  std::unique_ptr<vel::Capdu> capdu(built);
  std::int32_t size = 0;
  // The first call passes no buffer and only reports the encoded size. Its result is not checked;
  // the second call, into a buffer of exactly that size, must return 0.
  capdu->Encode(nullptr, &size);
  Bytes out(static_cast<std::size_t>(size));
  EXPECT_EQ(capdu->Encode(out.data(), &size), 0);
  return out;
}

// An ECC cipher blob with room for `n` ciphertext bytes.
struct CipherBlob {
  // The storage is the blob's declared size plus `n` zeroed bytes, so the ciphertext at `Cipher`
  // can run `n` bytes past the field without leaving the vector. Tests can rely on unwritten
  // ciphertext bytes reading as 0.
  explicit CipherBlob(std::size_t n) : storage(sizeof(ECCCIPHERBLOB) + n, 0) {}
  // The blob is a view over `storage`, valid only while this object lives and `storage` is not
  // resized.
  ECCCIPHERBLOB* get() { return reinterpret_cast<ECCCIPHERBLOB*>(storage.data()); }
  // Points at the first ciphertext byte, found by the field's offset inside the blob, not by the
  // blob's declared size.
  std::uint8_t* cipher() { return storage.data() + offsetof(ECCCIPHERBLOB, Cipher); }
  Bytes storage;
};

// Builds a 256-bit public key whose coordinates occupy the low 32 bytes (offsets 32 to 63) of each
// 64-byte field. The 0xEE fill makes any high-half byte that leaks into a record stand out.
ECCPUBLICKEYBLOB EccKey(std::uint8_t x_first, std::uint8_t y_first) {
  ECCPUBLICKEYBLOB key;
  std::memset(&key, 0xEE, sizeof(key));  // bytes 0 to 31 of each field are not sent
  key.BitLen = 256;
  const Bytes x = Range(32, x_first), y = Range(32, y_first);
  std::memcpy(key.XCoordinate + 32, x.data(), 32);
  std::memcpy(key.YCoordinate + 32, y.data(), 32);
  return key;
}

// The 68-byte record the functions are expected to send for EccKey(x_first, y_first): the bit
// length 256 big-endian, then the 32 low bytes of X and of Y.
Bytes EccRecord(std::uint8_t x_first, std::uint8_t y_first) {
  return Cat({Be32(256), Range(32, x_first), Range(32, y_first)});
}

// An answer in the token's ECC ciphertext form with a declared length `n` and `actual` bytes.
Bytes CipherAnswer(std::uint32_t n, std::size_t actual) {
  // Lays out 4 leading bytes, X, Y and the hash (32 bytes each), then the declared length at
  // offsets 100 to 103, then `actual` ciphertext bytes. The fixed part is 104 bytes, so
  // CipherAnswer(16, 16) is 120 bytes long. Passing `actual` below `n` gives an answer that claims
  // more ciphertext than it carries.
  return Cat({Bytes(4, 0xFF), Range(32, 0x10), Range(32, 0x30), Range(32, 0x50), Be32(n), Bytes(actual, 0xC7)});
}

// Fixture that opens a device, an application and a container with kContainerId, and starts every
// test logged in. Each TEST_F queues token answers with Answer and inspects the commands with
// Sent.
class ScriptedKeys : public ScriptedToken {
 protected:
  // The base setup must run before Connect. Each later step needs the handle from the previous
  // one: device, then application, then container.
  void SetUp() override {
    ScriptedToken::SetUp();
    device_ = Connect();
    app_ = OpenApp(device_);
    auto* application = static_cast<vel::CscApplication*>(app_);
    container_ = vel::NewContainer(*application, kContainerId, "CON");
    // Marking the PIN verified lets the login-guarded functions reach the token; LogOut undoes it.
    application->pinVerified = 1;
  }

  // Clears the verified flag directly instead of sending any command, so the refusal that follows
  // is decided on the host side alone.
  void LogOut() { static_cast<vel::CscApplication*>(app_)->pinVerified = 0; }
  // Counts the session keys registered in the container. The tests use it to show that a failed
  // export leaves no key behind.
  std::size_t KeyCount() { return static_cast<vel::CscContainer*>(container_)->keys.Count(); }

  // Handles owned by the fixture. `app_` is also passed where a container or device is expected,
  // to test handle-type checks.
  DEVHANDLE device_ = nullptr;
  HAPPLICATION app_ = nullptr;
  HCONTAINER container_ = nullptr;
};

// ---- builders -----------------------------------------------------------------------------------

TEST(KeyCommands, EncodeAsTheTokenExpects) {
  using vel::Operand;
  using vel::Span;
  // Distinct starting bytes keep the ID (18 bytes), digest (32) and scalar (36) apart in the
  // expected encodings.
  const Bytes id = Range(18, 0x41), digest = Range(32, 0x01), scalar = Range(36, 0x61);
  // In each case the byte after the zeros is the data length. For example, ECCSignData in mode 1
  // gives 58 = 4 id bytes + 4 length bytes + 18 ID + 32 digest, and mode 2 drops the ID to give
  // 36. ECCModMultAdd gives 116 = 4 + 4 flag bytes + 3 × 36, with absent operands sent as 36
  // zeros. ExECCDecrypt gives 38 = 32 + 4 + 2.
  struct Case {
    const char* what;
    // A raw builder result, freed by Encoded when the loop reaches this case.
    vel::Capdu* command;
    Bytes expected;
  } cases[] = {
      {"GenECCKeyPair", vel::cmd::GenECCKeyPair(1, 2, 256),
       {0x80, 0x70, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"GenRSAKeyPair", vel::cmd::GenRSAKeyPair(1, 2, 2048),
       {0x80, 0x54, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00}},
      {"ECCSignData mode 2 ignores the ID",
       vel::cmd::ECCSignData(1, 2, 2, Span{id.data(), 18}, Span{digest.data(), 32}),
       Cat({{0x80, 0x74, 0x02, 0x00, 0x00, 0x00, 36, 0, 1, 0, 2}, digest, {0, 0, 0}})},
      {"ECCSignData mode 1 sends the ID",
       vel::cmd::ECCSignData(1, 2, 1, Span{id.data(), 18}, Span{digest.data(), 32}),
       Cat({{0x80, 0x74, 0x01, 0x00, 0x00, 0x00, 58, 0, 1, 0, 2, 0, 0, 0, 0x12}, id, digest, {0, 0, 0}})},
      {"ExportPublicKey of the encryption key", vel::cmd::ExportPublicKey(1, 2, 1),
       {0x80, 0x88, 0x01, 0x00, 0x00, 0x00, 0x04, 0, 1, 0, 2, 0, 0, 0}},
      {"ECCModMultAdd with operands 1 and 3 absent",
       vel::cmd::ECCModMultAdd(1, 2, Operand{true, Span{nullptr, 36}}, Operand{false, Span{scalar.data(), 36}},
                               Operand{true, Span{nullptr, 36}}),
       Cat({{0x80, 0xD2, 0x00, 0x00, 0x00, 0x00, 116, 0, 1, 0, 2, 0, 1, 0, 1}, Bytes(36, 0), scalar, Bytes(36, 0),
            {0, 0, 0}})},
      {"ImportECCKeyPair2 is data only", vel::cmd::ImportECCKeyPair2(1, 2, Span{digest.data(), 4}),
       {0x80, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x08, 0, 1, 0, 2, 1, 2, 3, 4}},
      {"ExECCDecrypt puts the key before the counted record",
       vel::cmd::ExECCDecrypt(digest.data(), Span{id.data(), 2}),
       Cat({{0x80, 0x7C, 0x00, 0x00, 0x00, 0x00, 38}, digest, {0, 0, 0, 2, 0x41, 0x42, 0, 0, 0}})},
      {"GenerateKeyWithECC", vel::cmd::GenerateKeyWithECC(1, 2, 0x01020304, Span{digest.data(), 1},
                                                           Span{digest.data() + 1, 1}, Span{id.data(), 1}),
       {0x80, 0x86, 0, 0, 0, 0, 15, 0, 1, 0, 2, 1, 2, 3, 4, 0x01, 0x02, 0, 0, 0, 1, 0x41, 0, 0, 0}},
  };
  // Each case is encoded and compared in full; `what` names the failing case.
  for (Case& c : cases) EXPECT_EQ(Encoded(c.command), c.expected) << c.what;
}

TEST(KeyCommands, DataBeyondTheWorkBufferIsNotBuilt) {
  // The spans below all point into this one vector. Their lengths add up to 68 + 4000 + 64 = 4132
  // bytes.
  const Bytes big(vel::kKeyCommandDataLimit, 0x11);
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::ECCVerify(vel::Span{big.data(), 68}, vel::Span{big.data(), 4000},
                                                        vel::Span{big.data(), 64}));
  std::int32_t size = 0;
  capdu->Encode(nullptr, &size);
  // The buffer is 8192 bytes larger than the reported size. A nonzero result then cannot come from
  // a short output buffer, only from the command itself.
  Bytes out(static_cast<std::size_t>(size) + 8192);
  EXPECT_NE(capdu->Encode(out.data(), &size), 0) << "a command without its data is refused by the encoder";
}

// ---- RSA ----------------------------------------------------------------------------------------

TEST_F(ScriptedKeys, GenRsaKeyPairPlacesTheModulusAndChecksItsArguments) {
  // 256 modulus bytes followed by the four exponent bytes, matching a 2048-bit key.
  Answer(Cat({Range(256, 1), {0x00, 0x01, 0x00, 0x01}}), 0x9000);
  RSAPUBLICKEYBLOB blob;
  // The 0x77 fill shows which blob bytes the function leaves alone.
  std::memset(&blob, 0x77, sizeof(blob));
  ASSERT_EQ(SKF_GenRSAKeyPair(container_, 2048, &blob), SAR_OK);
  // The length byte 6 is the 4 id bytes plus the bit length 2048 as 0x08 0x00.
  EXPECT_EQ(Sent()[0], Cat({{0x80, 0x54, 0, 0, 0, 0, 6}, kIds, {0x08, 0x00, 0, 0, 0}}));
  EXPECT_EQ(ULONG{blob.AlgID}, ULONG{SGD_RSA});
  EXPECT_EQ(ULONG{blob.BitLen}, 2048u);
  // With 256 modulus bytes, the whole Modulus field is written.
  EXPECT_EQ(Bytes(blob.Modulus, blob.Modulus + 256), Range(256, 1));
  EXPECT_EQ(Bytes(blob.PublicExponent, blob.PublicExponent + 4), (Bytes{0, 1, 0, 1}));

  Mark();
  // A 1024-bit answer carries 128 modulus bytes. They are placed right-aligned at Modulus + 128,
  // as the next two checks show.
  Answer(Cat({Range(128, 1), {0x00, 0x01, 0x00, 0x01}}), 0x9000);
  std::memset(&blob, 0x77, sizeof(blob));
  ASSERT_EQ(SKF_GenRSAKeyPair(container_, 1024, &blob), SAR_OK);
  EXPECT_EQ(blob.Modulus[127], 0x77) << "the leading modulus bytes are not written";
  EXPECT_EQ(Bytes(blob.Modulus + 128, blob.Modulus + 256), Range(128, 1));

  Mark();
  // 100 bytes is less than the 128 + 4 bytes a 1024-bit key needs, so nothing is taken from it.
  Answer(Range(100, 1), 0x9000);  // shorter than modulus and exponent
  EXPECT_EQ(SKF_GenRSAKeyPair(container_, 1024, &blob), SAR_FAIL);

  // Mark precedes the refusals so that the Sent().empty() check at the end concerns only them.
  // None of them may reach the token.
  Mark();
  EXPECT_EQ(SKF_GenRSAKeyPair(container_, 512, &blob), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GenRSAKeyPair(container_, 2048, nullptr), SAR_INVALIDPARAMERR);
  // An application handle where a container is expected is a handle error here. Several functions
  // below return SAR_INVALIDPARAMERR for the same mistake.
  EXPECT_EQ(SKF_GenRSAKeyPair(app_, 2048, &blob), SAR_INVALIDHANDLEERR);
  LogOut();
  // Logged out, this function reports SAR_USER_NOT_LOGGED_IN. The import and SM2 functions below
  // report SAR_USER_PIN_NOT_INITIALIZED instead.
  EXPECT_EQ(SKF_GenRSAKeyPair(container_, 2048, &blob), SAR_USER_NOT_LOGGED_IN);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedKeys, RsaSignDataLimitsAndSizeQuery) {
  // 245 bytes is the largest input accepted; 246 is refused below.
  const Bytes data(245, 0x5A);
  Answer(Range(256, 9), 0x9000);
  ULONG length = 0;
  // A null signature buffer is a size query. It still consumes the queued answer and learns the
  // length, 256, from it.
  ASSERT_EQ(SKF_RSASignData(container_, const_cast<BYTE*>(data.data()), 245, nullptr, &length), SAR_OK);
  EXPECT_EQ(length, 256u);
  ASSERT_EQ(Sent().size(), 1u) << "a size query signs on the token as well";
  // The data length 249 is the 4 id bytes plus the 245 data bytes.
  EXPECT_EQ(Sent()[0], Cat({{0x80, 0x58, 0x02, 0x02, 0x00, 0x00, 249}, kIds, data, {0, 0, 0}}));

  // Every call that reaches the token consumes one queued answer, so each attempt queues its own.
  Answer(Range(256, 9), 0x9000);
  Bytes signature(256, 0);
  // One byte short of the answer. The call fails with SAR_BUFFER_TOO_SMALL and writes back the
  // needed 256, which the next call then passes.
  length = 255;
  EXPECT_EQ(SKF_RSASignData(container_, const_cast<BYTE*>(data.data()), 245, signature.data(), &length),
            SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 256u);
  Answer(Range(256, 9), 0x9000);
  ASSERT_EQ(SKF_RSASignData(container_, const_cast<BYTE*>(data.data()), 245, signature.data(), &length), SAR_OK);
  EXPECT_EQ(signature, Range(256, 9));

  Mark();
  const Bytes longer(246, 0x5A);
  EXPECT_EQ(SKF_RSASignData(container_, const_cast<BYTE*>(longer.data()), 246, signature.data(), &length),
            SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_RSASignData(container_, nullptr, 20, signature.data(), &length), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_RSASignData(container_, const_cast<BYTE*>(data.data()), 20, signature.data(), nullptr),
            SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_RSASignData(nullptr, const_cast<BYTE*>(data.data()), 20, signature.data(), &length),
            SAR_INVALIDHANDLEERR);
  EXPECT_TRUE(Sent().empty());

  // A status word other than 0x9000 comes back unchanged as the function's result.
  Answer({}, 0x6982);
  EXPECT_EQ(SKF_RSASignData(container_, const_cast<BYTE*>(data.data()), 20, signature.data(), &length), 0x6982u);
}

TEST_F(ScriptedKeys, RsaVerifyRecordAndRefusals) {
  RSAPUBLICKEYBLOB key;
  std::memset(&key, 0, sizeof(key));
  key.AlgID = SGD_RSA;
  key.BitLen = 1024;
  // Only the low 128 bytes of Modulus carry a 1024-bit key. The upper half stays zero and must not
  // appear in the record.
  std::memcpy(key.Modulus + 128, Range(128, 1).data(), 128);
  std::memcpy(key.PublicExponent, "\x00\x01\x00\x01", 4);
  const Bytes data = Range(20, 0xA0), signature = Range(128, 0x20);
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_RSAVerify(device_, &key, const_cast<BYTE*>(data.data()), 20, const_cast<BYTE*>(signature.data()),
                          128),
            SAR_OK);
  // The record is the bit length, the 128 modulus bytes, the exponent, the data length and data,
  // then the signature length as two bytes (0x0080 = 128) and the signature.
  EXPECT_EQ(DataOf(Sent()[0]),
            Cat({Be32(1024), Range(128, 1), {0, 1, 0, 1}, Be32(20), data, {0x00, 0x80}, signature}));
  // The third and fourth header bytes both carry 0x02 for this command.
  EXPECT_EQ(Sent()[0][2], 0x02);
  EXPECT_EQ(Sent()[0][3], 0x02);

  Answer({}, 0x6A80);
  EXPECT_EQ(SKF_RSAVerify(device_, &key, const_cast<BYTE*>(data.data()), 20, const_cast<BYTE*>(signature.data()),
                          128),
            0x6A80u);

  Mark();
  BYTE* sig = const_cast<BYTE*>(signature.data());
  BYTE* in = const_cast<BYTE*>(data.data());
  // A 1024-bit key takes exactly 128 signature bytes, so 127 is refused.
  EXPECT_EQ(SKF_RSAVerify(device_, &key, in, 20, sig, 127), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_RSAVerify(device_, nullptr, in, 20, sig, 128), SAR_INVALIDPARAMERR);
  // A non-device handle here gives SAR_INVALIDPARAMERR, not a handle error.
  EXPECT_EQ(SKF_RSAVerify(app_, &key, in, 20, sig, 128), SAR_INVALIDPARAMERR);
  key.BitLen = 2049;
  EXPECT_EQ(SKF_RSAVerify(device_, &key, in, 20, sig, 128), SAR_INVALIDPARAMERR);
  key.BitLen = 2048;
  const Bytes long_data(3900, 1);
  // The 3900-byte input is refused before anything is sent.
  EXPECT_EQ(SKF_RSAVerify(device_, &key, const_cast<BYTE*>(long_data.data()), 3900, sig, 128), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedKeys, RsaExportSessionKeyRegistersAKeyOnlyWhenItIsDelivered) {
  RSAPUBLICKEYBLOB key;
  std::memset(&key, 0, sizeof(key));
  key.BitLen = 1024;
  std::memcpy(key.Modulus + 128, Range(128, 1).data(), 128);
  // The answer is a 2-byte key id (0x0005) followed by the 128 wrapped bytes.
  Answer(Cat({{0x00, 0x05}, Range(128, 0x80)}), 0x9000);
  Bytes wrapped(128, 0);
  // Room for one byte less than the wrapped key.
  ULONG length = 127;
  HANDLE session = nullptr;
  EXPECT_EQ(SKF_RSAExportSessionKey(container_, SGD_SM4_ECB, &key, wrapped.data(), &length, &session),
            SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 128u);
  EXPECT_EQ(KeyCount(), 0u);
  // The data is the ids, the algorithm, the bit length, the 128 low modulus bytes and 4 zero
  // bytes.
  EXPECT_EQ(DataOf(Sent()[0]), Cat({kIds, Be32(SGD_SM4_ECB), Be32(1024), Range(128, 1), Bytes(4, 0)}));

  Answer(Cat({{0x00, 0x05}, Range(128, 0x80)}), 0x9000);
  ASSERT_EQ(SKF_RSAExportSessionKey(container_, SGD_SM4_ECB, &key, wrapped.data(), &length, &session), SAR_OK);
  EXPECT_EQ(wrapped, Range(128, 0x80));
  ASSERT_EQ(KeyCount(), 1u);
  // The key id comes from the first two answer bytes, big-endian.
  EXPECT_EQ(static_cast<vel::CscKey*>(session)->keyId, 5u);
  EXPECT_EQ(static_cast<vel::CscKey*>(session)->algId, ULONG{SGD_SM4_ECB});

  // A bit length other than 1024 or 2048 goes in host order, least significant byte first.
  Mark();
  // 1000 is 0x03E8, so the four bytes at offsets 8 to 11 (after the ids and the algorithm) read E8
  // 03 00 00.
  key.BitLen = 1000;
  Answer({}, 0x6A80);
  EXPECT_EQ(SKF_RSAExportSessionKey(container_, SGD_SM4_ECB, &key, wrapped.data(), &length, &session), 0x6A80u);
  const Bytes sent = DataOf(Sent()[0]);
  EXPECT_EQ(Bytes(sent.begin() + 8, sent.begin() + 12), (Bytes{0xE8, 0x03, 0, 0}));
  Mark();
  key.BitLen = 4096;
  EXPECT_EQ(SKF_RSAExportSessionKey(container_, SGD_SM4_ECB, &key, wrapped.data(), &length, &session),
            SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedKeys, ExtRsaPubKeyOperation) {
  ULONG length = 0;
  // With no key, input or output, the length is simply set from the input length, 256.
  ASSERT_EQ(SKF_ExtRSAPubKeyOperation(device_, nullptr, nullptr, 256, nullptr, &length), SAR_OK);
  EXPECT_EQ(length, 256u);
  EXPECT_TRUE(Sent().empty()) << "the size query does not touch the token";

  RSAPUBLICKEYBLOB key;
  std::memset(&key, 0, sizeof(key));
  key.BitLen = 1023;  // rounds up to 128 modulus bytes
  std::memcpy(key.Modulus + 128, Range(128, 1).data(), 128);
  const Bytes input = Range(128, 0x33);
  // The key has 1023 bits, and the input is exactly the 128 modulus bytes it rounds up to.
  Answer(Range(128, 0x44), 0x9000);
  Bytes output(128, 0);
  length = 128;
  ASSERT_EQ(SKF_ExtRSAPubKeyOperation(device_, &key, const_cast<BYTE*>(input.data()), 128, output.data(), &length),
            SAR_OK);
  EXPECT_EQ(output, Range(128, 0x44));
  // The record is the bit length, the modulus, the exponent (all zero here), the input length and
  // the input.
  EXPECT_EQ(DataOf(Sent()[0]), Cat({Be32(1023), Range(128, 1), Bytes(4, 0), Be32(128), input}));
  // The input length must equal the 128-byte modulus length, so 100 is refused before any command
  // is sent.
  EXPECT_EQ(SKF_ExtRSAPubKeyOperation(device_, &key, const_cast<BYTE*>(input.data()), 100, output.data(), &length),
            SAR_INVALIDPARAMERR);
  // The result is larger than the 128 bytes of room, so nothing is copied and the length is set to
  // the 200 the caller would need.
  Answer(Range(200, 0x44), 0x9000);
  EXPECT_EQ(SKF_ExtRSAPubKeyOperation(device_, &key, const_cast<BYTE*>(input.data()), 128, output.data(), &length),
            SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 200u);
}

TEST_F(ScriptedKeys, ImportRsaKeyPairSendsTheReservedZeroAndRefusesOversizedInput) {
  const Bytes wrapped = Range(128, 1), pair = Range(32, 0x90);
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_ImportRSAKeyPair(container_, SGD_SM4_ECB, const_cast<BYTE*>(wrapped.data()), 128,
                                 const_cast<BYTE*>(pair.data()), 32),
            SAR_OK);
  EXPECT_EQ(Sent()[0][1], 0x56);
  // A zero word sits between the wrapped key and the key pair's length.
  EXPECT_EQ(DataOf(Sent()[0]), Cat({kIds, Be32(SGD_SM4_ECB), Be32(128), wrapped, Be32(0), Be32(32), pair}));
  Mark();
  // The 4000-byte key pair is refused without a command.
  const Bytes huge(4000, 1);
  EXPECT_EQ(SKF_ImportRSAKeyPair(container_, SGD_SM4_ECB, const_cast<BYTE*>(wrapped.data()), 128,
                                 const_cast<BYTE*>(huge.data()), 4000),
            SAR_INVALIDPARAMERR);
  // Logged out, the import is refused on the host with SAR_USER_PIN_NOT_INITIALIZED.
  LogOut();
  EXPECT_EQ(SKF_ImportRSAKeyPair(container_, SGD_SM4_ECB, const_cast<BYTE*>(wrapped.data()), 128,
                                 const_cast<BYTE*>(pair.data()), 32),
            SAR_USER_PIN_NOT_INITIALIZED);
  EXPECT_TRUE(Sent().empty());
}

// ---- SM2 ----------------------------------------------------------------------------------------

TEST_F(ScriptedKeys, GenEccKeyPairAlgorithmsAndFields) {
  // Both algorithm values produce the same command, so each pass restarts the record with Mark and
  // checks it whole.
  for (ULONG alg : {ULONG{SGD_SM2_1}, ULONG{SGD_SM2_2}}) {
    Mark();
    // A 64-byte answer: 32 bytes of X, then 32 bytes of Y.
    Answer(Cat({Range(32, 1), Range(32, 0x41)}), 0x9000);
    ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0x77, sizeof(blob));
    ASSERT_EQ(SKF_GenECCKeyPair(container_, alg, &blob), SAR_OK);
    // The data length 8 is the 4 id bytes plus the bit length 256 as four big-endian bytes.
    EXPECT_EQ(Sent()[0], Cat({{0x80, 0x70, 0, 0, 0, 0, 8}, kIds, Be32(256), {0, 0, 0}})) << std::hex << alg;
    EXPECT_EQ(ULONG{blob.BitLen}, 256u);
    // Only the low 32 bytes of each coordinate are written; the upper 32 keep the caller's 0x77.
    EXPECT_EQ(Bytes(blob.XCoordinate, blob.XCoordinate + 64), Cat({Bytes(32, 0x77), Range(32, 1)}));
    EXPECT_EQ(Bytes(blob.YCoordinate, blob.YCoordinate + 64), Cat({Bytes(32, 0x77), Range(32, 0x41)}));
  }
  Mark();
  ECCPUBLICKEYBLOB blob;
  // SGD_SM2_3 is not accepted for key generation.
  EXPECT_EQ(SKF_GenECCKeyPair(container_, SGD_SM2_3, &blob), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GenECCKeyPair(container_, SGD_SM2_1, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GenECCKeyPair(app_, SGD_SM2_1, &blob), SAR_INVALIDPARAMERR);
  LogOut();
  // The login check comes after the parameter checks above, all decided without the token.
  EXPECT_EQ(SKF_GenECCKeyPair(container_, SGD_SM2_1, &blob), SAR_USER_PIN_NOT_INITIALIZED);
  EXPECT_TRUE(Sent().empty());

  // The extended form needs no login and hands out the third value.
  Answer(Cat({Range(32, 1), Range(32, 0x41), Range(32, 0x81)}), 0x9000);
  ECCPUBLICKEYBLOB ext;
  std::memset(&ext, 0x77, sizeof(ext));
  // This still runs logged out, since LogOut above is not undone.
  ASSERT_EQ(SKF_GenECCKeyPairEx(container_, SGD_SM2_2, &blob, &ext), SAR_OK);
  EXPECT_EQ(Sent()[0][1], 0xD5);
  EXPECT_EQ(ULONG{ext.BitLen}, 256u);
  // The extra value goes into the low half of X. Y is never written, as the 0x77 left at its end
  // shows.
  EXPECT_EQ(Bytes(ext.XCoordinate + 32, ext.XCoordinate + 64), Range(32, 0x81));
  EXPECT_EQ(ext.YCoordinate[63], 0x77);
  EXPECT_EQ(SKF_GenECCKeyPairEx(container_, SGD_SM2_1, &blob, nullptr), SAR_INVALIDPARAMERR);
  Answer(Range(64, 1), 0x9000);  // without the third value
  // A 64-byte answer lacks the third value and fails.
  EXPECT_EQ(SKF_GenECCKeyPairEx(container_, SGD_SM2_1, &blob, &ext), SAR_FAIL);
}

TEST_F(ScriptedKeys, EccSignDataTakesExactlyADigest) {
  const Bytes digest = Range(32, 0x01);
  // The first four answer bytes are skipped. r and s follow as 32 bytes each.
  Answer(Cat({Bytes(4, 0xEE), Range(32, 0x21), Range(32, 0x61)}), 0x9000);
  ECCSIGNATUREBLOB signature;
  std::memset(&signature, 0x77, sizeof(signature));
  ASSERT_EQ(SKF_ECCSignData(container_, const_cast<BYTE*>(digest.data()), 32, &signature), SAR_OK);
  EXPECT_EQ(Sent()[0], Cat({{0x80, 0x74, 0x02, 0x00, 0x00, 0x00, 36}, kIds, digest, {0, 0, 0}}));
  // Unlike the key blobs, the upper halves of r and s are cleared to zero instead of keeping the
  // 0x77 fill.
  EXPECT_EQ(Bytes(signature.r, signature.r + 64), Cat({Bytes(32, 0), Range(32, 0x21)}));
  EXPECT_EQ(Bytes(signature.s, signature.s + 64), Cat({Bytes(32, 0), Range(32, 0x61)}));

  Mark();
  const Bytes longer(33, 1);
  // Any length other than 32, including zero, gives SAR_MODULUSLENERR before a command is built.
  for (ULONG length : {31u, 33u, 0u})
    EXPECT_EQ(SKF_ECCSignData(container_, const_cast<BYTE*>(longer.data()), length, &signature), SAR_MODULUSLENERR);
  EXPECT_EQ(SKF_ECCSignData(app_, const_cast<BYTE*>(digest.data()), 32, &signature), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ECCSignData(container_, const_cast<BYTE*>(digest.data()), 32, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());

  // 40 bytes cannot hold the 4 + 64 bytes needed. The call fails before it writes anything,
  // leaving r at 0x77.
  Answer(Bytes(40, 1), 0x9000);  // too short for r and s
  std::memset(&signature, 0x77, sizeof(signature));
  EXPECT_EQ(SKF_ECCSignData(container_, const_cast<BYTE*>(digest.data()), 32, &signature), SAR_FAIL);
  EXPECT_EQ(signature.r[0], 0x77);
}

TEST_F(ScriptedKeys, EccVerifySendsRecordDataAndSignature) {
  ECCPUBLICKEYBLOB key = EccKey(0x01, 0x41);
  ECCSIGNATUREBLOB signature;
  std::memset(&signature, 0xEE, sizeof(signature));
  std::memcpy(signature.r + 32, Range(32, 0x81).data(), 32);
  std::memcpy(signature.s + 32, Range(32, 0xA1).data(), 32);
  const Bytes digest = Range(32, 0x11);
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_ECCVerify(device_, &key, const_cast<BYTE*>(digest.data()), 32, &signature), SAR_OK);
  EXPECT_EQ(Sent()[0][1], 0x76);
  // The data is the 68-byte key record, the digest length and digest, then the low 32 bytes of r
  // and of s.
  EXPECT_EQ(DataOf(Sent()[0]), Cat({EccRecord(0x01, 0x41), Be32(32), digest, Range(32, 0x81), Range(32, 0xA1)}));
  Answer({}, 0x6A80);
  EXPECT_EQ(SKF_ECCVerify(device_, &key, const_cast<BYTE*>(digest.data()), 32, &signature), 0x6A80u);

  Mark();
  // With 3961 data bytes the command data would be 68 + 4 + 3961 + 64 = 4097 bytes. The 3960 bytes
  // used at the end give exactly 4096.
  const Bytes long_data(3961, 1);
  EXPECT_EQ(SKF_ECCVerify(device_, &key, const_cast<BYTE*>(long_data.data()), 3961, &signature), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ECCVerify(device_, nullptr, const_cast<BYTE*>(digest.data()), 32, &signature), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ECCVerify(device_, &key, nullptr, 32, &signature), SAR_INVALIDPARAMERR);
  // A null device handle is a parameter error for this function.
  EXPECT_EQ(SKF_ECCVerify(nullptr, &key, const_cast<BYTE*>(digest.data()), 32, &signature), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());
  Answer({}, 0x9000);
  EXPECT_EQ(SKF_ECCVerify(device_, &key, const_cast<BYTE*>(long_data.data()), 3960, &signature), SAR_OK)
      << "the longest data that fits the command";
}

TEST_F(ScriptedKeys, EccExportSessionKeyChecksTheCiphertextLength) {
  ECCPUBLICKEYBLOB key = EccKey(0x01, 0x41);
  // The caller's blob has room for 64 ciphertext bytes.
  CipherBlob out(64);
  HANDLE session = nullptr;
  // After the cipher answer come two bytes of key id, 0x0009.
  Answer(Cat({CipherAnswer(16, 16), {0x00, 0x09}}), 0x9000);
  ASSERT_EQ(SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, &key, out.get(), &session), SAR_OK);
  // The data is the ids, the key record and the algorithm, in that order.
  EXPECT_EQ(DataOf(Sent()[0]), Cat({kIds, EccRecord(0x01, 0x41), Be32(SGD_SM4_ECB)}));
  EXPECT_EQ(ULONG{out.get()->CipherLen}, 16u);
  EXPECT_EQ(Bytes(out.get()->XCoordinate + 32, out.get()->XCoordinate + 64), Range(32, 0x10));
  EXPECT_EQ(Bytes(out.get()->HASH, out.get()->HASH + 32), Range(32, 0x50));
  EXPECT_EQ(Bytes(out.cipher(), out.cipher() + 16), Bytes(16, 0xC7));
  ASSERT_EQ(KeyCount(), 1u);
  EXPECT_EQ(static_cast<vel::CscKey*>(session)->keyId, 9u);

  session = nullptr;
  // A declared length of 65 fails. No handle is set and the key count stays at one.
  Answer(Cat({CipherAnswer(65, 65), {0x00, 0x0A}}), 0x9000);
  EXPECT_EQ(SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, &key, out.get(), &session), SAR_FAIL);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(KeyCount(), 1u);

  // The answer declares 16 ciphertext bytes but carries only 8, so the declared length alone is
  // not trusted.
  Answer(Cat({CipherAnswer(16, 8), {0x00, 0x0A}}), 0x9000);  // says 16, brings 8
  EXPECT_EQ(SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, &key, out.get(), &session), SAR_FAIL);
  // A one-byte answer is too short for any field and fails the same way.
  Answer({0x01}, 0x9000);
  EXPECT_EQ(SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, &key, out.get(), &session), SAR_FAIL);
  EXPECT_EQ(KeyCount(), 1u);

  EXPECT_EQ(SKF_ECCExportSessionKey(app_, SGD_SM4_ECB, &key, out.get(), &session), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, nullptr, out.get(), &session), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, &key, nullptr, &session), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, &key, out.get(), nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(ScriptedKeys, ExtEccEncryptNeverWritesPastTheCallersBlob) {
  ECCPUBLICKEYBLOB key = EccKey(0x01, 0x41);
  const Bytes plain = Range(20, 0x61);
  CipherBlob out(20);
  // Filling the whole storage with 0x77 shows that the function clears the blob before copying
  // into it.
  std::memset(out.storage.data(), 0x77, out.storage.size());
  Answer(CipherAnswer(20, 20), 0x9000);
  ASSERT_EQ(SKF_ExtECCEncrypt(device_, &key, const_cast<BYTE*>(plain.data()), 20, out.get()), SAR_OK);
  // The data is the key record, the plaintext length and the plaintext.
  EXPECT_EQ(DataOf(Sent()[0]), Cat({EccRecord(0x01, 0x41), Be32(20), plain}));
  EXPECT_EQ(Bytes(out.get()->XCoordinate, out.get()->XCoordinate + 32), Bytes(32, 0)) << "zeroed before filling";
  EXPECT_EQ(Bytes(out.cipher(), out.cipher() + 20), Bytes(20, 0xC7));

  // A ciphertext longer than 1024 bytes, or longer than the plaintext, is a failure with nothing copied.
  struct Case {
    std::uint32_t declared;
    std::size_t plain;
  } cases[] = {{1025, 1100}, {21, 20}};
  for (const Case& c : cases) {
    const Bytes text(c.plain, 1);
    // The blob has exactly as much ciphertext room as the plaintext is long. Its zero fill shows
    // that no ciphertext byte was copied.
    CipherBlob small(c.plain);
    Answer(CipherAnswer(c.declared, c.declared), 0x9000);
    EXPECT_EQ(SKF_ExtECCEncrypt(device_, &key, const_cast<BYTE*>(text.data()), static_cast<ULONG>(c.plain),
                                small.get()),
              SAR_FAIL)
        << c.declared;
    EXPECT_EQ(small.cipher()[0], 0);
  }
  // 20 bytes declared and 10 carried is refused like the too-long cases.
  Answer(CipherAnswer(20, 10), 0x9000);
  EXPECT_EQ(SKF_ExtECCEncrypt(device_, &key, const_cast<BYTE*>(plain.data()), 20, out.get()), SAR_FAIL);

  Mark();
  // 68 + 4 + 4025 = 4097 bytes of command data is refused before sending.
  const Bytes huge(4025, 1);
  CipherBlob big(4025);
  EXPECT_EQ(SKF_ExtECCEncrypt(device_, &key, const_cast<BYTE*>(huge.data()), 4025, big.get()), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ExtECCEncrypt(device_, nullptr, const_cast<BYTE*>(plain.data()), 20, out.get()), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ExtECCEncrypt(device_, &key, const_cast<BYTE*>(plain.data()), 20, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ExtECCEncrypt(app_, &key, const_cast<BYTE*>(plain.data()), 20, out.get()), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedKeys, ExtEccDecryptSendsTheShortRecord) {
  CipherBlob in(16);
  // The CipherLen checks below work on this one blob, changing only its declared length.
  std::memset(in.storage.data(), 0xEE, 165);
  std::memcpy(in.get()->XCoordinate + 32, Range(32, 0x10).data(), 32);
  std::memcpy(in.get()->YCoordinate + 32, Range(32, 0x30).data(), 32);
  std::memcpy(in.get()->HASH, Range(32, 0x50).data(), 32);
  in.get()->CipherLen = 16;
  std::memcpy(in.cipher(), Range(16, 0x70).data(), 16);
  ECCPRIVATEKEYBLOB key;
  std::memset(&key, 0xEE, sizeof(key));
  key.BitLen = 256;
  std::memcpy(key.PrivateKey + 32, Range(32, 0xA0).data(), 32);

  ULONG length = 0;
  // A null output makes this a size query. It answers with the blob's CipherLen, 16, without
  // contacting the token.
  ASSERT_EQ(SKF_ExtECCDecrypt(device_, &key, in.get(), nullptr, &length), SAR_OK);
  EXPECT_EQ(length, 16u);
  EXPECT_TRUE(Sent().empty());

  Answer(Range(16, 0x01), 0x9000);
  Bytes plain(16, 0);
  ASSERT_EQ(SKF_ExtECCDecrypt(device_, &key, in.get(), plain.data(), &length), SAR_OK);
  EXPECT_EQ(plain, Range(16, 0x01));
  // The private scalar's low 32 bytes, then 112 = X + Y + hash (96) + 16 ciphertext bytes, then
  // those parts themselves.
  EXPECT_EQ(DataOf(Sent()[0]),
            Cat({Range(32, 0xA0), Be32(112), Range(32, 0x10), Range(32, 0x30), Range(32, 0x50), Range(16, 0x70)}));

  // The function takes the blob's CipherLen as the caller's room.
  Answer(Range(17, 0x01), 0x9000);  // longer than the ciphertext: would not fit the caller's buffer
  EXPECT_EQ(SKF_ExtECCDecrypt(device_, &key, in.get(), plain.data(), &length), SAR_FAIL);
  // A CipherLen of 3965 makes the data 32 + 4 + 96 + 3965 = 4097 bytes, which is refused.
  in.get()->CipherLen = 3965;
  EXPECT_EQ(SKF_ExtECCDecrypt(device_, &key, in.get(), plain.data(), &length), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ExtECCDecrypt(device_, nullptr, in.get(), plain.data(), &length), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ExtECCDecrypt(device_, &key, nullptr, plain.data(), &length), SAR_INVALIDPARAMERR);
}

TEST_F(ScriptedKeys, EccDecryptChecksTheBlobAndTheCallersRoom) {
  CipherBlob in(16);
  // CipherBlob's zero fill leaves the high half of X zero, which the function requires.
  std::memcpy(in.get()->XCoordinate + 32, Range(32, 0x10).data(), 32);
  std::memset(in.get()->YCoordinate, 0xEE, 32);  // the high half of Y is not checked
  std::memcpy(in.get()->YCoordinate + 32, Range(32, 0x30).data(), 32);
  std::memcpy(in.get()->HASH, Range(32, 0x50).data(), 32);
  in.get()->CipherLen = 16;
  std::memcpy(in.cipher(), Range(16, 0x70).data(), 16);
  Bytes plain(16, 0);
  ULONG length = 16;
  Answer(Range(16, 1), 0x9000);
  ASSERT_EQ(SKF_ECCDecrypt(container_, in.get(), plain.data(), &length), SAR_OK);
  EXPECT_EQ(plain, Range(16, 1));
  // After the ids comes the length 120 = 4 (bit length) + 96 (X, Y, hash) + 4 (cipher length) + 16
  // (ciphertext), then those fields.
  EXPECT_EQ(DataOf(Sent()[0]), Cat({kIds, Be32(120), Be32(256), Range(32, 0x10), Range(32, 0x30), Range(32, 0x50),
                                    Be32(16), Range(16, 0x70)}));

  // With room for 15 bytes and a 16-byte answer, the result is SAR_FAIL rather than
  // SAR_BUFFER_TOO_SMALL, and the length is left unchanged.
  length = 15;
  Answer(Range(16, 1), 0x9000);
  EXPECT_EQ(SKF_ECCDecrypt(container_, in.get(), plain.data(), &length), SAR_FAIL);
  EXPECT_EQ(length, 15u);

  Mark();
  // A nonzero byte in the high half of X makes the blob invalid input.
  in.get()->XCoordinate[5] = 1;
  EXPECT_EQ(SKF_ECCDecrypt(container_, in.get(), plain.data(), &length), SAR_INDATAERR);
  in.get()->XCoordinate[5] = 0;
  // A huge declared length is rejected as bad input before any size arithmetic reaches the
  // command.
  in.get()->CipherLen = 0x7FFFFFF0;
  EXPECT_EQ(SKF_ECCDecrypt(container_, in.get(), plain.data(), &length), SAR_INDATAERR);
  // 4 + 4 + (120 − 16 + 3985) = 4097 bytes of data is refused as a parameter error.
  in.get()->CipherLen = 3985;
  EXPECT_EQ(SKF_ECCDecrypt(container_, in.get(), plain.data(), &length), SAR_INVALIDPARAMERR);
  in.get()->CipherLen = 16;
  EXPECT_EQ(SKF_ECCDecrypt(container_, in.get(), nullptr, &length), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ECCDecrypt(app_, in.get(), plain.data(), &length), SAR_INVALIDPARAMERR);
  LogOut();
  EXPECT_EQ(SKF_ECCDecrypt(container_, in.get(), plain.data(), &length), SAR_USER_PIN_NOT_INITIALIZED);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedKeys, ImportEccKeyPairRecordAndLimits) {
  // 800 spare bytes let the tests below declare ciphertext lengths up to 776 without reading past
  // the vector.
  std::vector<std::uint8_t> storage(sizeof(ENVELOPEDKEYBLOB) + 800, 0);
  auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(storage.data());
  blob->Version = 1;
  blob->ulSymmAlgID = SGD_SM4_ECB;
  // 512 bits is more than the function sends. It is lowered to 256 in the caller's blob, as the
  // check below shows.
  blob->ulBits = 512;
  std::memcpy(blob->cbEncryptedPriKey, Range(64, 0x01).data(), 64);
  blob->PubKey = EccKey(0x41, 0x61);
  ECCCIPHERBLOB& cipher = blob->ECCCipherBlob;
  std::memcpy(cipher.XCoordinate + 32, Range(32, 0x81).data(), 32);
  std::memcpy(cipher.YCoordinate + 32, Range(32, 0xA1).data(), 32);
  std::memcpy(cipher.HASH, Range(32, 0xC1).data(), 32);
  cipher.CipherLen = 16;
  // The ciphertext starts at Cipher inside the nested blob, so the two offsets are added.
  std::uint8_t* cipher_bytes = storage.data() + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, Cipher);
  std::memcpy(cipher_bytes, Range(16, 0xE1).data(), 16);

  Answer({}, 0x9000);
  ASSERT_EQ(SKF_ImportECCKeyPair(container_, blob), SAR_OK);
  EXPECT_EQ(ULONG{blob->ulBits}, 256u) << "limited in the caller's blob";
  // The record is SGD_SM2_3, the symmetric algorithm, 256, the cipher blob's X, Y and hash with
  // its length and ciphertext, the public key record, then the 64-byte encrypted private key with
  // its length.
  const Bytes record = Cat({Be32(SGD_SM2_3), Be32(SGD_SM4_ECB), Be32(256), Range(32, 0x81), Range(32, 0xA1),
                            Range(32, 0xC1), Be32(16), Range(16, 0xE1), Be32(256), Range(32, 0x41), Range(32, 0x61),
                            Be32(64), Range(64, 0x01)});
  // The fixed fields add up to 248 bytes, and the 16 ciphertext bytes follow them.
  ASSERT_EQ(record.size(), 248u + 16u);
  // The three length bytes 00 01 0C make 268 = 4 id bytes + 264 record bytes.
  EXPECT_EQ(Sent()[0], Cat({{0x80, 0x72, 0, 0, 0x00, 0x01, 0x0C}, kIds, record}));

  Mark();
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_ImportECCKeyPair2(container_, blob), SAR_OK);
  // The second form sends the same record under a different instruction byte.
  EXPECT_EQ(Sent()[0], Cat({{0x80, 0xD0, 0, 0, 0x00, 0x01, 0x0C}, kIds, record}));

  Mark();
  cipher.CipherLen = 776;  // 248 + 776 = 1024 fits
  Answer({}, 0x9000);
  EXPECT_EQ(SKF_ImportECCKeyPair(container_, blob), SAR_OK);
  cipher.CipherLen = 777;
  // 248 + 777 = 1025 is one byte too many, and nothing is sent.
  EXPECT_EQ(SKF_ImportECCKeyPair(container_, blob), SAR_INVALIDPARAMERR);
  // A length near the top of the 32-bit range is refused too, instead of wrapping the size sum.
  cipher.CipherLen = 0xFFFFFFF0;
  EXPECT_EQ(SKF_ImportECCKeyPair(container_, blob), SAR_INVALIDPARAMERR);
  // Of the three sizes, only the 776-byte one reached the token.
  EXPECT_EQ(Sent().size(), 1u);
  // The two forms differ for the wrong handle type: this one gives a parameter error, the second
  // form a handle error.
  EXPECT_EQ(SKF_ImportECCKeyPair(app_, blob), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ImportECCKeyPair2(app_, blob), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_ImportECCKeyPair(container_, nullptr), SAR_INVALIDPARAMERR);
  LogOut();
  EXPECT_EQ(SKF_ImportECCKeyPair2(container_, blob), SAR_USER_PIN_NOT_INITIALIZED);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(ScriptedKeys, ExportPublicKeyBlobsBySize) {
  LogOut();  // no login needed
  // bSignFlag 1 selects the signing key; every other value the encryption key.
  for (BOOL flag : {1, 0, 2}) {
    Mark();
    Answer(Cat({Range(32, 1), Range(32, 0x41)}), 0x9000);
    ULONG length = 0;
    // A null buffer asks only for the size, but the token is still asked for the key.
    ASSERT_EQ(SKF_ExportPublicKey(container_, flag, nullptr, &length), SAR_OK);
    // The 64-byte answer is returned as a 132-byte ECC blob.
    EXPECT_EQ(length, 132u);
    // The third header byte is 0 for flag 1 and 1 otherwise. The data is only the 4 id bytes.
    EXPECT_EQ(Sent()[0], Cat({{0x80, 0x88, static_cast<std::uint8_t>(flag == 1 ? 0 : 1), 0, 0, 0, 4}, kIds,
                              {0, 0, 0}}));
  }
  Answer(Cat({Range(32, 1), Range(32, 0x41)}), 0x9000);
  // 268 bytes is enough room for either kind of blob. The 0x77 fill exposes bytes written past the
  // ECC blob.
  Bytes blob(268, 0x77);
  ULONG length = 131;
  // 131 bytes of room is one short of the ECC blob, so the needed 132 is written back.
  EXPECT_EQ(SKF_ExportPublicKey(container_, 2, blob.data(), &length), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 132u);
  Answer(Cat({Range(32, 1), Range(32, 0x41)}), 0x9000);
  ASSERT_EQ(SKF_ExportPublicKey(container_, 1, blob.data(), &length), SAR_OK);
  ECCPUBLICKEYBLOB ecc;
  std::memcpy(&ecc, blob.data(), sizeof(ecc));
  EXPECT_EQ(ULONG{ecc.BitLen}, 256u);
  EXPECT_EQ(Bytes(ecc.XCoordinate, ecc.XCoordinate + 64), Cat({Bytes(32, 0), Range(32, 1)}));
  EXPECT_EQ(blob[132], 0x77) << "nothing past the 132-byte blob";

  struct Case {
    std::uint32_t bits;
    std::size_t modulus;
  } cases[] = {{2048, 256}, {1024, 128}};
  for (const Case& c : cases) {
    // An RSA answer is a big-endian bit length, the modulus and the exponent. The modulus is
    // placed right-aligned in the 256-byte field, with zeros before it.
    Answer(Cat({Be32(c.bits), Bytes(c.modulus, 0xAB), {0, 1, 0, 1}}), 0x9000);
    length = 268;
    ASSERT_EQ(SKF_ExportPublicKey(container_, 1, blob.data(), &length), SAR_OK);
    RSAPUBLICKEYBLOB rsa;
    std::memcpy(&rsa, blob.data(), sizeof(rsa));
    EXPECT_EQ(ULONG{rsa.AlgID}, ULONG{SGD_RSA});
    EXPECT_EQ(ULONG{rsa.BitLen}, c.bits);
    EXPECT_EQ(Bytes(rsa.Modulus, rsa.Modulus + 256), Cat({Bytes(256 - c.modulus, 0), Bytes(c.modulus, 0xAB)}));
    EXPECT_EQ(Bytes(rsa.PublicExponent, rsa.PublicExponent + 4), (Bytes{0, 1, 0, 1}));
  }
  // A 2056-bit length with a 257-byte modulus cannot fit the 256-byte field and gives
  // SAR_KEYNOTFOUNTERR.
  Answer(Cat({Be32(2056), Bytes(257, 0xAB), {0, 1, 0, 1}}), 0x9000);
  EXPECT_EQ(SKF_ExportPublicKey(container_, 1, blob.data(), &length), SAR_KEYNOTFOUNTERR);
  // The declared bits ask for 256 modulus bytes, but the answer carries only 200.
  Answer(Cat({Be32(2048), Bytes(200, 0xAB)}), 0x9000);  // says 2048 bits, brings 200 bytes
  EXPECT_EQ(SKF_ExportPublicKey(container_, 1, blob.data(), &length), SAR_FAIL);
  Answer(Bytes(40, 1), 0x9000);
  EXPECT_EQ(SKF_ExportPublicKey(container_, 1, blob.data(), &length), SAR_FAIL);
  EXPECT_EQ(SKF_ExportPublicKey(app_, 1, blob.data(), &length), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ExportPublicKey(container_, 1, blob.data(), nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(ScriptedKeys, AnswersLongerThanTheWorkBufferAreRefused) {
  // 261 bytes is one more than the 256 + 4 bytes of a 2048-bit key.
  Answer(Bytes(261, 1), 0x9000);
  RSAPUBLICKEYBLOB rsa;
  EXPECT_EQ(SKF_GenRSAKeyPair(container_, 2048, &rsa), SAR_FAIL);
  Answer(Bytes(513, 1), 0x9000);
  ULONG length = 268;
  Bytes blob(268);
  EXPECT_EQ(SKF_ExportPublicKey(container_, 1, blob.data(), &length), SAR_FAIL);
  // 230 + 2 bytes fail for the session key export, and no key is registered.
  Answer(Bytes(230 + 2, 1), 0x9000);
  ECCPUBLICKEYBLOB key = EccKey(1, 2);
  CipherBlob out(64);
  HANDLE session = nullptr;
  EXPECT_EQ(SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, &key, out.get(), &session), SAR_FAIL);
  EXPECT_EQ(KeyCount(), 0u);
}

// Caller storage of `size` bytes followed by guard bytes that no function may touch.
struct Guarded {
  // Bytes from `size` on are guard bytes. Anything a function writes there shows up in
  // GuardIntact.
  static constexpr std::size_t kGuard = 64;
  // The whole storage starts as 0xA5, the caller's room as well as the guard.
  explicit Guarded(std::size_t n) : size(n), storage(n + kGuard, 0xA5) {}
  BYTE* get() { return storage.data(); }
  bool GuardIntact() const {
    // Only the guard is checked. The first `size` bytes are the caller's and may change.
    for (std::size_t i = size; i < storage.size(); ++i)
      if (storage[i] != 0xA5) return false;
    return true;
  }
  std::size_t size;
  Bytes storage;
};

TEST_F(ScriptedKeys, RandomAnswersStayInsideTheCallersBuffers) {
  ECCPUBLICKEYBLOB key = EccKey(1, 2);
  RSAPUBLICKEYBLOB rsa;
  std::memset(&rsa, 0, sizeof(rsa));
  rsa.BitLen = 1024;
  // A nonzero leading modulus byte gives the 1024-bit key a full-length modulus.
  rsa.Modulus[128] = 0xC1;
  const Bytes digest(32, 7), input(128, 9);
  CipherBlob in(16);
  // A 16-byte ciphertext matches the 16-byte rooms given to both decrypt calls.
  in.get()->CipherLen = 16;
  ECCPRIVATEKEYBLOB scalar;
  std::memset(&scalar, 0, sizeof(scalar));
  // Each call writes only into `out` (its room given), whatever the token answers.
  const std::vector<std::pair<const char*, std::function<ULONG(Guarded&)>>> calls = {
      {"GenRSAKeyPair", [&](Guarded& out) {
         return SKF_GenRSAKeyPair(container_, 2048, reinterpret_cast<RSAPUBLICKEYBLOB*>(out.get()));
       }},
      {"RSASignData", [&](Guarded& out) {
         ULONG length = static_cast<ULONG>(out.size);
         return SKF_RSASignData(container_, const_cast<BYTE*>(digest.data()), 32, out.get(), &length);
       }},
      {"ExtRSAPubKeyOperation", [&](Guarded& out) {
         ULONG length = static_cast<ULONG>(out.size);
         return SKF_ExtRSAPubKeyOperation(device_, &rsa, const_cast<BYTE*>(input.data()), 128, out.get(), &length);
       }},
      {"RSAExportSessionKey", [&](Guarded& out) {
         ULONG length = static_cast<ULONG>(out.size);
         HANDLE session = nullptr;
         return SKF_RSAExportSessionKey(container_, SGD_SM4_ECB, &rsa, out.get(), &length, &session);
       }},
      {"GenECCKeyPairEx", [&](Guarded& out) {
         ECCPUBLICKEYBLOB ext;
         return SKF_GenECCKeyPairEx(container_, SGD_SM2_1, reinterpret_cast<ECCPUBLICKEYBLOB*>(out.get()), &ext);
       }},
      {"ECCSignData", [&](Guarded& out) {
         return SKF_ECCSignData(container_, const_cast<BYTE*>(digest.data()), 32,
                                reinterpret_cast<ECCSIGNATUREBLOB*>(out.get()));
       }},
      {"ECCExportSessionKey", [&](Guarded& out) {
         HANDLE session = nullptr;
         return SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, &key, reinterpret_cast<ECCCIPHERBLOB*>(out.get()),
                                        &session);
       }},
      {"ExtECCEncrypt", [&](Guarded& out) {
         // The plaintext length is the room minus the fixed part of the blob: 32 bytes for this
         // call, the size of `digest`.
         return SKF_ExtECCEncrypt(device_, &key, const_cast<BYTE*>(digest.data()),
                                  static_cast<ULONG>(out.size - offsetof(ECCCIPHERBLOB, Cipher)),
                                  reinterpret_cast<ECCCIPHERBLOB*>(out.get()));
       }},
      {"ExtECCDecrypt", [&](Guarded& out) {
         // Length 0 with a non-null buffer starts this call from an empty length, not a size
         // query.
         ULONG length = 0;
         return SKF_ExtECCDecrypt(device_, &scalar, in.get(), out.get(), &length);
       }},
      {"ECCDecrypt", [&](Guarded& out) {
         ULONG length = static_cast<ULONG>(out.size);
         return SKF_ECCDecrypt(container_, in.get(), out.get(), &length);
       }},
      {"ExportPublicKey", [&](Guarded& out) {
         ULONG length = static_cast<ULONG>(out.size);
         return SKF_ExportPublicKey(container_, 1, out.get(), &length);
       }},
  };
  // Room: the blob or the buffer each call is given.
  const std::size_t rooms[] = {sizeof(RSAPUBLICKEYBLOB), 256, 128, 128, sizeof(ECCPUBLICKEYBLOB),
                               sizeof(ECCSIGNATUREBLOB), offsetof(ECCCIPHERBLOB, Cipher) + 64,
                               offsetof(ECCCIPHERBLOB, Cipher) + 32, 16, 16, sizeof(RSAPUBLICKEYBLOB)};
  // A fixed seed replays the same answers on every run, so a failure can be reproduced.
  std::mt19937 rng(2026);
  for (std::size_t c = 0; c < calls.size(); ++c) {
    for (int i = 0; i < 40; ++i) {
      // Lengths around the fixed parts of the answers, and declared ciphertext lengths that lie.
      const std::size_t length = rng() % 4 == 0 ? rng() % 700 : (rng() % 3) * 32 + rng() % 140;
      Bytes answer(length);
      for (auto& b : answer) b = static_cast<std::uint8_t>(rng());
      // Half of the answers long enough for it get a small big-endian length at offsets 100 to
      // 103, where CipherAnswer puts the declared ciphertext length. The declared length then has
      // the right form but need not match what follows.
      if (answer.size() >= 104 && rng() % 2 == 0) {
        const Bytes n = Be32(rng() % 80);
        std::copy(n.begin(), n.end(), answer.begin() + 100);
      }
      Answer(answer, 0x9000);
      // A fresh guarded buffer for every answer, so damage from one answer cannot carry over.
      Guarded out(rooms[c]);
      // The result is ignored; only the guard decides the case.
      calls[c].second(out);
      EXPECT_TRUE(out.GuardIntact()) << calls[c].first << " answer of " << length << " bytes";
      // Clears any answer the call did not consume, for example after a refusal before sending.
      // The next iteration then starts with only its own answer queued.
      port_->answers.clear();
    }
  }
}

}  // namespace
