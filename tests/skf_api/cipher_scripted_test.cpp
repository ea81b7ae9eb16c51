// Session keys, block ciphers, digests, MACs, key agreement and curve arithmetic against a
// scripted token: the exact commands, the split sizes, and what comes back for odd answers.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "scripted_token.h"
#include "skf.h"
#include "skf_handles.h"

namespace {

using namespace skftest;

// n bytes counting up from first, wrapping at 256; for example Range(4, 0x30) gives 30 31 32 33.
// The distinct values make it possible to check which input bytes went into which command.
Bytes Range(std::size_t n, std::uint8_t first = 1) {
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Big-endian encoding: Be32(256) gives 00 00 01 00 and Be32(0x01020304) gives 01 02 03 04, which
// is how lengths and ids appear in command data.
Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// A session with application 1, container 2 and, in it, session key 3.
class ScriptedSymmetric : public ScriptedToken {
 protected:
  // The ids are forced to application 1, container 2 and key 3, so every command built from them
  // starts with the six bytes 0,1,0,2,0,3 that the tests compare against.
  void SetUp() override {
    ScriptedToken::SetUp();
    device_ = Connect();
    app_handle_ = OpenApp(device_);
    application_ = vel::FindApplication(app_handle_, nullptr);
    application_->appId = 1;
    container_ = vel::NewContainer(*application_, 2, "C");
    key_ = vel::NewKey(*container_, 3, SGD_SM4_CBC);
  }

  // The IV field is filled with A0, A1, A2 and so on over its whole size, whatever IVLen says, so
  // a test can see how many IV bytes were copied.
  BLOCKCIPHERPARAM Param(std::uint32_t iv_length, std::uint32_t padding) {
    BLOCKCIPHERPARAM param{};
    for (std::uint32_t i = 0; i < sizeof(param.IV); ++i) param.IV[i] = static_cast<BYTE>(0xA0 + i);
    param.IVLen = iv_length;
    param.PaddingType = padding;
    return param;
  }

  // Sets the key's algorithm before the init, scripts the init's success and then calls Mark, so
  // Sent() and PieceSizes() afterwards show only the commands of the stream itself.
  void StartEncryption(std::uint32_t padding, std::uint32_t alg = SGD_SM4_CBC) {
    key_->algId = alg;
    Answer({}, 0x9000);
    ASSERT_EQ(SKF_EncryptInit(key_, Param(16, padding)), SAR_OK);
    Mark();
  }

  void StartDecryption(std::uint32_t padding) {
    Answer({}, 0x9000);
    ASSERT_EQ(SKF_DecryptInit(key_, Param(16, padding)), SAR_OK);
    Mark();
  }

  // The input bytes of cipher commands: their data after the three ids.
  std::vector<std::size_t> PieceSizes() const {
    std::vector<std::size_t> sizes;
    // Subtracting 6 removes the three two-byte ids (application, container, key) that open every
    // cipher command's data.
    for (const Bytes& apdu : Sent()) sizes.push_back(DataOf(apdu).size() - 6);
    return sizes;
  }

  // Only the last 32 bytes of each 64-byte coordinate are set: X takes fill and Y takes fill + 1.
  // Point(0x11) therefore gives X bytes of 0x11 and Y bytes of 0x12 in the low halves.
  static ECCPUBLICKEYBLOB Point(std::uint8_t fill) {
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    std::memset(blob.XCoordinate + 32, fill, 32);
    std::memset(blob.YCoordinate + 32, fill + 1, 32);
    return blob;
  }

  DEVHANDLE device_ = nullptr;
  HAPPLICATION app_handle_ = nullptr;
  vel::CscApplication* application_ = nullptr;
  vel::CscContainer* container_ = nullptr;
  vel::CscKey* key_ = nullptr;
};

// SetSymmKey opens the first application and its first container, then loads the key in clear;
// the key is kept on close.
TEST_F(ScriptedSymmetric, SetSymmKeyUsesTheFirstContainerAndKeepsTheKey) {
  // The literals end in two explicit NULs; sizeof - 1 drops the implicit terminator, so "APP\0\0"
  // becomes the five bytes A P P 0 0, a list ended by an empty name.
  const char apps[] = "APP\0\0";
  const char containers[] = "FIRST\0SECOND\0\0";
  // Five answers in call order: the application list, the open answer, the container list, then
  // {0,5} and {0,7}; the 5 comes back as the container id in the load command and the 7 as the new
  // key's id.
  Answer(Bytes(apps, apps + sizeof(apps) - 1), 0x9000);
  Answer(Bytes(kAppAnswer, kAppAnswer + 10), 0x9000);
  Answer(Bytes(containers, containers + sizeof(containers) - 1), 0x9000);
  Answer({0x00, 0x05}, 0x9000);
  Answer({0x00, 0x07}, 0x9000);
  const Bytes key = Range(16, 0x30);
  HANDLE handle = nullptr;
  ASSERT_EQ(SKF_SetSymmKey(device_, const_cast<BYTE*>(key.data()), SGD_SM4_ECB, &handle), SAR_OK);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  // Command data starts after a seven-byte header (four header bytes and three length bytes);
  // there the fourth command carries 00 2A and then the first container's name, not the second's.
  EXPECT_EQ(Bytes(sent[3].begin() + 7, sent[3].begin() + 7 + 2 + 5), (Bytes{0, 0x2A, 'F', 'I', 'R', 'S', 'T'}));
  EXPECT_EQ(Bytes(sent[4].begin(), sent[4].begin() + 4), (Bytes{0x80, 0xA2, 0, 0}));
  EXPECT_EQ(DataOf(sent[4]), Concat(Bytes{0, 0x2A, 0, 5, 0, 0, 4, 1}, key));
  auto* registered = static_cast<vel::CscKey*>(handle);
  EXPECT_EQ(registered->keyId, 7u);
  Mark();
  EXPECT_EQ(SKF_CloseHandle(handle), SAR_OK);
  EXPECT_TRUE(Sent().empty()) << "no destroy for a key loaded in clear";

  // The first scripted command fails with 0x6A88, and SetSymmKey returns that status word itself
  // rather than a generic error.
  Answer({}, 0x6A88);
  EXPECT_EQ(SKF_SetSymmKey(device_, const_cast<BYTE*>(key.data()), SGD_SM4_ECB, &handle), 0x6A88u)
      << "the first failure comes back unchanged";
  EXPECT_EQ(SKF_SetSymmKey(device_, nullptr, SGD_SM4_ECB, &handle), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_SetSymmKey(device_, const_cast<BYTE*>(key.data()), SGD_SM4_ECB, nullptr), SAR_INVALIDPARAMERR);
}

// ImportSessionKey asks for the container's type: an SM2 container's blob becomes the ECC cipher
// record, any other container's bytes go as they are; more than the token takes is refused first.
TEST_F(ScriptedSymmetric, ImportSessionKeyRecordsAndLimits) {
  // The blob's single trailing ciphertext byte is replaced by 16 real bytes. This gives a record
  // of 4 + 32 + 32 + 32 + 4 + 16 = 120 bytes: bit length, the low halves of X and Y, the hash, the
  // cipher length and the ciphertext.
  Bytes blob_bytes(sizeof(ECCCIPHERBLOB) - 1 + 16, 0);
  auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(blob_bytes.data());
  std::memset(blob->XCoordinate + 32, 0x11, 32);
  std::memset(blob->YCoordinate + 32, 0x12, 32);
  std::memset(blob->HASH, 0x13, 32);
  blob->CipherLen = 16;
  std::memset(blob_bytes.data() + sizeof(ECCCIPHERBLOB) - 1, 0x14, 16);
  Bytes info(11, 0);
  info[0] = 2;
  Answer(info, 0x9000);
  Answer({0x00, 0x09}, 0x9000);
  HANDLE handle = nullptr;
  ASSERT_EQ(SKF_ImportSessionKey(container_, SGD_SM4_CBC, blob_bytes.data(), static_cast<ULONG>(blob_bytes.size()),
                                 &handle),
            SAR_OK);
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][1], 0x4A) << "GetContainerInfo first";
  const Bytes record = Concat(Concat(Concat(Be32(256), Bytes(32, 0x11)), Concat(Bytes(32, 0x12), Bytes(32, 0x13))),
                              Concat(Be32(16), Bytes(16, 0x14)));
  // After the two ids and the algorithm id 0,0,4,2 comes Be32(120), the record's length, and then
  // the record; the key id 9 is taken from the second answer.
  EXPECT_EQ(DataOf(sent[1]), Concat(Concat(Bytes{0, 1, 0, 2, 0, 0, 4, 2}, Be32(120)), record));
  EXPECT_EQ(static_cast<vel::CscKey*>(handle)->keyId, 9u);

  // A ciphertext longer than the bytes given, or a record above 1024 bytes: nothing is imported.
  Mark();
  Answer(info, 0x9000);
  // CipherLen 17 claims one byte more than the buffer holds, so the import is refused after only
  // the container-info query.
  blob->CipherLen = 17;
  EXPECT_EQ(SKF_ImportSessionKey(container_, SGD_SM4_CBC, blob_bytes.data(), static_cast<ULONG>(blob_bytes.size()),
                                 &handle),
            SAR_INVALIDPARAMERR);
  // 164 bytes come before the ciphertext here; with CipherLen 921 the record is 104 + 921 = 1025
  // bytes, one over the 1024 limit.
  Bytes big(164 + 921, 0);
  reinterpret_cast<ECCCIPHERBLOB*>(big.data())->CipherLen = 921;
  Answer(info, 0x9000);
  EXPECT_EQ(SKF_ImportSessionKey(container_, SGD_SM4_CBC, big.data(), static_cast<ULONG>(big.size()), &handle),
            SAR_INVALIDPARAMERR);
  info[0] = 1;
  Answer(info, 0x9000);
  Bytes wrapped(1025, 0x55);
  EXPECT_EQ(SKF_ImportSessionKey(container_, SGD_SM4_CBC, wrapped.data(), 1025, &handle), SAR_INVALIDPARAMERR);
  // For every refusal the only command sent was the container-info query (0x4A); no import went
  // out.
  for (const Bytes& apdu : Sent()) EXPECT_EQ(apdu[1], 0x4A) << "only the container's type was asked";
  Answer(info, 0x9000);
  Answer({0x00, 0x0A}, 0x9000);
  // Exactly 1024 raw bytes is accepted and sent as is, preceded by Be32(1024).
  ASSERT_EQ(SKF_ImportSessionKey(container_, SGD_SM4_CBC, wrapped.data(), 1024, &handle), SAR_OK);
  EXPECT_EQ(DataOf(Sent().back()), Concat(Concat(Bytes{0, 1, 0, 2, 0, 0, 4, 2}, Be32(1024)), Bytes(1024, 0x55)));
}

// The encrypt init (A4) has 36 data bytes: 12 bytes of ids, algorithm 0,0,4,2 and IV length 0x10,
// then 16 IV bytes, then padding Be32(1) and feedback Be32(0). It has no Le. The decrypt init (AC)
// omits the algorithm id, giving 32 data bytes and three Le bytes.
TEST_F(ScriptedSymmetric, InitialisersCarryIdsAlgorithmIvPaddingAndFeedback) {
  Answer({}, 0x9000);
  BLOCKCIPHERPARAM param = Param(16, 1);
  ASSERT_EQ(SKF_EncryptInit(key_, param), SAR_OK);
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_DecryptInit(key_, param), SAR_OK);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  const Bytes iv(param.IV, param.IV + 16);
  const Bytes tail = Concat(Be32(1), Be32(0));
  EXPECT_EQ(sent[0][0], 0x80);
  EXPECT_EQ(sent[0][1], 0xA4);
  EXPECT_EQ(sent[0].size(), 7u + 36u) << "case 3: no Le";
  EXPECT_EQ(DataOf(sent[0]), Concat(Concat(Bytes{0, 1, 0, 2, 0, 3, 0, 0, 4, 2, 0, 0x10}, iv), tail));
  EXPECT_EQ(sent[1][1], 0xAC);
  EXPECT_EQ(sent[1].size(), 10u + 32u) << "case 4: three Le bytes";
  EXPECT_EQ(DataOf(sent[1]), Concat(Concat(Bytes{0, 1, 0, 2, 0, 3, 0, 0x10}, iv), tail));
}

TEST_F(ScriptedSymmetric, BadIvLengthsAreRefusedBeforeAnyCommand) {
  // CBC accepts only a 16-byte IV. Above 32 bytes, which is the IV field, both inits refuse, and
  // so does ECB at 40. No command is sent for any of these.
  EXPECT_EQ(SKF_EncryptInit(key_, Param(8, 1)), SAR_INVALIDPARAMERR) << "CBC needs a 16-byte IV";
  EXPECT_EQ(SKF_EncryptInit(key_, Param(33, 1)), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DecryptInit(key_, Param(33, 1)), SAR_INVALIDPARAMERR) << "beyond the 32-byte IV field";
  key_->algId = SGD_SM4_ECB;
  EXPECT_EQ(SKF_EncryptInit(key_, Param(40, 0)), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());
  // The address of the container_ member is not a registered key, so the init is refused.
  EXPECT_EQ(SKF_EncryptInit(&container_, Param(16, 1)), SAR_INVALIDPARAMERR) << "not a key handle";
}

TEST_F(ScriptedSymmetric, StreamingWithoutInitialisationIsRefused) {
  BYTE in[32] = {};
  BYTE out[64];
  ULONG length = sizeof(out);
  EXPECT_EQ(SKF_EncryptUpdate(key_, in, 20, out, &length), SAR_NOTINITIALIZEERR);
  EXPECT_EQ(SKF_EncryptFinal(key_, out, &length), SAR_NOTINITIALIZEERR);
  EXPECT_EQ(SKF_DecryptUpdate(key_, in, 32, out, &length), SAR_NOTINITIALIZEERR);
  EXPECT_EQ(SKF_DecryptFinal(key_, out, &length), SAR_NOTINITIALIZEERR);
  EXPECT_EQ(SKF_Encrypt(key_, in, 32, out, &length), SAR_NOTINITIALIZEERR);
  EXPECT_EQ(SKF_Decrypt(key_, in, 32, out, &length), SAR_NOTINITIALIZEERR);
  EXPECT_TRUE(Sent().empty());

  // A finished stream is released: the next update needs a new initialisation.
  StartEncryption(0);
  // A one-call Encrypt of 32 bytes without padding takes two answers: the update's 32 bytes and an
  // empty answer to the final.
  Answer(Bytes(32, 0xEE), 0x9000);
  Answer({}, 0x9000);
  length = sizeof(out);
  ASSERT_EQ(SKF_Encrypt(key_, in, 32, out, &length), SAR_OK);
  EXPECT_EQ(SKF_EncryptUpdate(key_, in, 16, out, &length), SAR_NOTINITIALIZEERR);
}

TEST_F(ScriptedSymmetric, OneCallEncryptionSizesAndCommands) {
  BYTE in[32] = {};
  BYTE out[64];
  StartEncryption(0, SGD_SM4_ECB);
  ULONG length = sizeof(out);
  // ECB without padding refuses 20 bytes, which is not a multiple of 16, before sending anything.
  EXPECT_EQ(SKF_Encrypt(key_, in, 20, out, &length), SAR_INVALIDPARAMERR) << "ECB without padding";
  Answer(Bytes(32, 0xEE), 0x9000);
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_Encrypt(key_, in, 32, out, &length), SAR_OK);
  EXPECT_EQ(length, 32u);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0][1], 0xA8);
  EXPECT_EQ(Sent()[1][1], 0xAA);
  EXPECT_EQ(PieceSizes(), (std::vector<std::size_t>{32, 0}));

  // With padding 1, a null output only reports the size: 32 bytes give 48 because a whole padding
  // block is added, and 20 bytes round up to 32. A 31-byte buffer is refused, and the needed 32 is
  // written back.
  StartEncryption(1, SGD_SM4_ECB);
  length = 0;
  ASSERT_EQ(SKF_Encrypt(key_, in, 32, nullptr, &length), SAR_OK);
  EXPECT_EQ(length, 48u);
  ASSERT_EQ(SKF_Encrypt(key_, in, 20, nullptr, &length), SAR_OK);
  EXPECT_EQ(length, 32u);
  length = 31;
  EXPECT_EQ(SKF_Encrypt(key_, in, 20, out, &length), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u);
  // The last partial block goes out zero-filled to 16 bytes.
  Answer(Bytes(16, 0xE1), 0x9000);
  Answer(Bytes(16, 0xE2), 0x9000);
  Bytes plain = Range(20);
  length = sizeof(out);
  ASSERT_EQ(SKF_Encrypt(key_, plain.data(), 20, out, &length), SAR_OK);
  // The 20 bytes split into an update with the first 16 and a final with the last 4 followed by 12
  // zero bytes.
  EXPECT_EQ(PieceSizes(), (std::vector<std::size_t>{16, 16}));
  EXPECT_EQ(DataOf(Sent()[1]),
            Concat(Bytes{0, 1, 0, 2, 0, 3}, Concat(Bytes(plain.begin() + 16, plain.end()), Bytes(12, 0))));
  EXPECT_EQ(Bytes(out, out + length), Concat(Bytes(16, 0xE1), Bytes(16, 0xE2)));
}

// 400 bytes go to the token in pieces of at most 192 bytes: 192 + 192 + 16. All 400 are full
// blocks, so none is held back.
TEST_F(ScriptedSymmetric, StreamedEncryptionSplitsAndKeepsTheTail) {
  StartEncryption(1);
  Bytes plain = Range(400);
  Answer(Bytes(192, 1), 0x9000);
  Answer(Bytes(192, 2), 0x9000);
  Answer(Bytes(16, 3), 0x9000);
  BYTE out[512];
  ULONG length = sizeof(out);
  ASSERT_EQ(SKF_EncryptUpdate(key_, plain.data(), 400, out, &length), SAR_OK);
  EXPECT_EQ(length, 400u);
  EXPECT_EQ(PieceSizes(), (std::vector<std::size_t>{192, 192, 16}));

  StartEncryption(1);
  Answer(Bytes(16, 1), 0x9000);
  length = sizeof(out);
  // Of 20 bytes only the whole block (16) is encrypted; the 4 left over stay pending for the
  // final.
  ASSERT_EQ(SKF_EncryptUpdate(key_, plain.data(), 20, out, &length), SAR_OK);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(PieceSizes(), (std::vector<std::size_t>{16}));
  Mark();
  // Asking the final's size with a null output sends no command and reports one block. The real
  // final then sends only the 4 pending bytes.
  ASSERT_EQ(SKF_EncryptFinal(key_, nullptr, &length), SAR_OK);
  EXPECT_EQ(length, 16u);
  Answer(Bytes(16, 9), 0x9000);
  length = sizeof(out);
  ASSERT_EQ(SKF_EncryptFinal(key_, out, &length), SAR_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DataOf(Sent()[0]), Concat(Bytes{0, 1, 0, 2, 0, 3}, Bytes(plain.begin() + 16, plain.begin() + 20)));
}

TEST_F(ScriptedSymmetric, UpdateOutputTooSmallIsRefusedBeforeTheTokenSeesTheData) {
  StartEncryption(0);
  Bytes plain = Range(48);
  BYTE out[64];
  // The needed size is checked before any command, so a 47-byte buffer for 48 bytes fails with
  // nothing sent, and length is set to 48 for the retry.
  ULONG length = 47;
  EXPECT_EQ(SKF_EncryptUpdate(key_, plain.data(), 48, out, &length), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 48u);
  EXPECT_TRUE(Sent().empty());
  Answer(Bytes(48, 1), 0x9000);
  ASSERT_EQ(SKF_EncryptUpdate(key_, plain.data(), 48, out, &length), SAR_OK) << "the same call again succeeds";

  StartDecryption(1);
  length = 15;
  // With padding, decryption holds the last block back, so 48 input bytes need only 32 bytes of
  // output room.
  EXPECT_EQ(SKF_DecryptUpdate(key_, plain.data(), 48, out, &length), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 32u) << "one block stays behind";
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedSymmetric, StreamedDecryptionHoldsTheLastBlockBack) {
  StartDecryption(1);
  Bytes cipher = Range(400);
  // 400 ciphertext bytes go as 176 + 176 + 32 = 384 bytes and yield 384 bytes of output; the last
  // 16 stay back for DecryptFinal.
  Answer(Bytes(176, 1), 0x9000);
  Answer(Bytes(176, 2), 0x9000);
  Answer(Bytes(32, 3), 0x9000);
  BYTE out[512];
  ULONG length = sizeof(out);
  ASSERT_EQ(SKF_DecryptUpdate(key_, cipher.data(), 400, out, &length), SAR_OK);
  EXPECT_EQ(length, 384u);
  EXPECT_EQ(PieceSizes(), (std::vector<std::size_t>{176, 176, 32}));
  Mark();
  ASSERT_EQ(SKF_DecryptFinal(key_, nullptr, &length), SAR_OK);
  EXPECT_EQ(length, 16u);
  // The final (B2) sends the held block; its 16-byte answer ends in three zeros, which are removed
  // to leave 13 bytes. The zero inside is kept.
  Answer(Bytes{0x41, 0x42, 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0, 0, 0}, 0x9000);
  length = sizeof(out);
  ASSERT_EQ(SKF_DecryptFinal(key_, out, &length), SAR_OK);
  EXPECT_EQ(PieceSizes(), (std::vector<std::size_t>{16}));
  EXPECT_EQ(Sent()[0][1], 0xB2);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{0x41, 0x42, 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44})) << "three zeros gone";
}

// The final answer's trailing zeros are trimmed within the bytes the token returned, at most 15 and
// never the first byte.
TEST_F(ScriptedSymmetric, TrailingZeroRemovalCountsOnlyReturnedBytes) {
  // Trimming stops at the first nonzero byte from the end and never removes the first byte. Four
  // zeros after 0x41 give one byte, sixteen zeros give one zero, and a zero before 0x43 is kept.
  const struct {
    Bytes answer;
    Bytes expected;
  } cases[] = {
      {{0x41, 0, 0, 0, 0}, {0x41}},
      {{0x41, 0x42, 0, 0x43}, {0x41, 0x42, 0, 0x43}},
      {Bytes(16, 0), {0}},
      {Concat(Bytes(15, 7), {0}), Bytes(15, 7)},
  };
  for (const auto& c : cases) {
    StartDecryption(1);
    Answer(c.answer, 0x9000);
    BYTE cipher[16] = {};
    BYTE out[32];
    ULONG length = sizeof(out);
    ASSERT_EQ(SKF_Decrypt(key_, cipher, 16, out, &length), SAR_OK);
    EXPECT_EQ(Bytes(out, out + length), c.expected);
    // A single 16-byte block is held back as the last block, so the one-call Decrypt sends only
    // the final command.
    EXPECT_EQ(PieceSizes(), (std::vector<std::size_t>{16})) << "only the final command";
  }
}

TEST_F(ScriptedSymmetric, FailedCipherCommandReturnsTheStatusWord) {
  StartEncryption(0);
  Bytes plain = Range(32);
  // A failing status word is returned as the result. An answer of 300 bytes, larger than the
  // command allows, gives SAR_FAIL, even for a zero-byte update.
  Answer({}, 0x6A80);
  BYTE out[64];
  ULONG length = sizeof(out);
  EXPECT_EQ(SKF_EncryptUpdate(key_, plain.data(), 32, out, &length), 0x6A80u);
  Answer(Bytes(300, 1), 0x9000);  // longer than the command's answer room
  EXPECT_EQ(SKF_EncryptUpdate(key_, plain.data(), 0, out, &length), static_cast<ULONG>(SAR_FAIL));
}

TEST_F(ScriptedSymmetric, DigestCommands) {
  ECCPUBLICKEYBLOB key = Point(0x11);
  BYTE id[] = {'A', 'L', 'I', 'C', 'E'};
  HANDLE hash = nullptr;
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_DigestInit(device_, SGD_SM3, &key, id, sizeof(id), &hash), SAR_OK);
  Answer({}, 0x9000);
  HANDLE plain = nullptr;
  ASSERT_EQ(SKF_DigestInit(device_, SGD_SM3, &key, id, 0, &plain), SAR_OK);
  Answer({}, 0x9000);
  HANDLE sha256 = nullptr;
  ASSERT_EQ(SKF_DigestInit(device_, SGD_SHA256, &key, id, sizeof(id), &sha256), SAR_OK);
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  // SM3 with a signer id uses P2 01 and sends the 68-byte public-key record, Be32(id length) and
  // the id. With an id length of 0 it is a bare four-byte command. SHA-256 uses P2 03 and sends no
  // key.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 4), (Bytes{0x80, 0xB4, 0x00, 0x01}));
  Bytes record = Concat(Concat(Be32(256), Bytes(32, 0x11)), Bytes(32, 0x12));
  EXPECT_EQ(DataOf(sent[0]), Concat(Concat(record, Be32(5)), Bytes(id, id + 5)));
  EXPECT_EQ(sent[1], (Bytes{0x80, 0xB4, 0x00, 0x01})) << "no ID: the plain form";
  EXPECT_EQ(sent[2], (Bytes{0x80, 0xB4, 0x00, 0x03}));
  // Algorithm 3 is not accepted, and a null handle output is refused.
  EXPECT_EQ(SKF_DigestInit(device_, 3, nullptr, nullptr, 0, &hash), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DigestInit(device_, SGD_SM3, nullptr, nullptr, 0, nullptr), SAR_INVALIDPARAMERR);

  ULONG length = 0;
  // For SHA-256 a null output reports 32 bytes without any command.
  ASSERT_EQ(SKF_Digest(sha256, nullptr, 0, nullptr, &length), SAR_OK);
  EXPECT_EQ(length, 32u);
  Mark();
  // A 192-byte message goes as an update (B8) carrying the message followed by a final (BA) with
  // three zero length bytes; 191 bytes go as a single B6 command.
  Bytes message = Range(192);
  Answer({}, 0x9000);
  Answer(Bytes(32, 0xD1), 0x9000);
  BYTE digest[32];
  length = sizeof(digest);
  ASSERT_EQ(SKF_Digest(hash, message.data(), 192, digest, &length), SAR_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][1], 0xB8);
  EXPECT_EQ(DataOf(sent[0]), message);
  EXPECT_EQ(sent[1], (Bytes{0x80, 0xBA, 0, 0, 0, 0, 0}));
  Mark();
  Answer(Bytes(32, 0xD2), 0x9000);
  ASSERT_EQ(SKF_Digest(hash, message.data(), 191, digest, &length), SAR_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0][1], 0xB6);
  EXPECT_EQ(Bytes(digest, digest + 32), Bytes(32, 0xD2));

  Mark();
  Answer(Bytes(32, 0xD3), 0x9000);
  ASSERT_EQ(SKF_Digest(hash, message.data(), 0, digest, &length), SAR_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], (Bytes{0x80, 0xBA, 0, 0, 0, 0, 0})) << "an empty message: the final step alone";

  Mark();
  // A zero-length DigestUpdate sends nothing. After CloseHandle the hash handle is no longer found
  // and Digest returns SAR_INVALIDPARAMERR.
  EXPECT_EQ(SKF_DigestUpdate(hash, message.data(), 0), SAR_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(SKF_DigestUpdate(key_, message.data(), 1), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_DigestFinal(key_, digest, &length), SAR_INVALIDHANDLEERR);
  ASSERT_EQ(SKF_CloseHandle(hash), SAR_OK);
  EXPECT_EQ(SKF_Digest(hash, message.data(), 1, digest, &length), SAR_INVALIDPARAMERR);
}

TEST_F(ScriptedSymmetric, MacPadsTheLastBlockAndKeepsPendingBytes) {
  BLOCKCIPHERPARAM param = Param(8, 0);
  HANDLE mac = nullptr;
  Answer({}, 0x9000);
  // An 8-byte IV is zero-extended to 16, and the caller's IVLen is rewritten to 16. The init data
  // has the same layout as EncryptInit, with padding and feedback both 0.
  ASSERT_EQ(SKF_MacInit(key_, &param, &mac), SAR_OK);
  EXPECT_EQ(param.IVLen, 16u);
  const Bytes iv = Concat(Bytes(param.IV, param.IV + 8), Bytes(8, 0));
  EXPECT_EQ(DataOf(Sent()[0]),
            Concat(Concat(Bytes{0, 1, 0, 2, 0, 3, 0, 0, 4, 2, 0, 0x10}, iv), Concat(Be32(0), Be32(0))));
  Mark();
  param = Param(20, 0);
  Answer({}, 0x9000);
  HANDLE second = nullptr;
  ASSERT_EQ(SKF_MacInit(key_, &param, &second), SAR_OK);
  EXPECT_EQ(DataOf(Sent()[0]).size(), 12u + 16u + 8u) << "a longer IV: its first 16 bytes";
  param.IVLen = 0;
  // An IV length of 0 is refused with SAR_INVALIDHANDLEERR.
  EXPECT_EQ(SKF_MacInit(key_, &param, &second), SAR_INVALIDHANDLEERR);

  Mark();
  Bytes data = Range(20);
  Answer({}, 0x9000);
  Answer({}, 0x9000);
  Answer(Bytes(16, 0x3C), 0x9000);
  BYTE out[16];
  ULONG length = sizeof(out);
  // Mac over 20 bytes: an update with the first 16 bytes, an update with the last 4 padded by 12
  // bytes of value 12 (pad count as pad byte), and a final (C2) that carries only the ids.
  ASSERT_EQ(SKF_Mac(mac, data.data(), 20, out, &length), SAR_OK);
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(DataOf(sent[1]),
            Concat(Bytes{0, 1, 0, 2, 0, 3}, Concat(Bytes(data.begin() + 16, data.end()), Bytes(12, 12))));
  EXPECT_EQ(sent[2][1], 0xC2);
  EXPECT_EQ(DataOf(sent[2]).size(), 6u) << "MacFinal carries no input";

  Mark();
  // Ten bytes are less than a block, so they are kept pending with nothing sent. The next ten
  // complete the first block, which is sent, and 4 bytes stay pending.
  ASSERT_EQ(SKF_MacUpdate(mac, data.data(), 10), SAR_OK);
  EXPECT_TRUE(Sent().empty());
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_MacUpdate(mac, data.data() + 10, 10), SAR_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DataOf(Sent()[0]), Concat(Bytes{0, 1, 0, 2, 0, 3}, Bytes(data.begin(), data.begin() + 16)));
  EXPECT_EQ(static_cast<vel::CscMac*>(mac)->pending, 4u);
  EXPECT_EQ(SKF_MacUpdate(key_, data.data(), 1), SAR_INVALIDHANDLEERR);
}

TEST_F(ScriptedSymmetric, CloseHandleByKind) {
  Answer({}, 0x9000);
  // Closing a key sends a destroy (C4) whose data is the three ids. A second close of the same
  // handle fails because the handle is gone.
  ASSERT_EQ(SKF_CloseHandle(key_), SAR_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], (Bytes{0x80, 0xC4, 0, 0, 0, 0, 6, 0, 1, 0, 2, 0, 3}));
  EXPECT_EQ(SKF_CloseHandle(key_), SAR_INVALIDHANDLEERR);

  vel::CscKey* kept = vel::NewKey(*container_, 4, SGD_SM4_ECB);
  kept->keepOnClose = 1;
  Mark();
  ASSERT_EQ(SKF_CloseHandle(kept), SAR_OK);
  EXPECT_TRUE(Sent().empty()) << "a plain key set by the caller is not destroyed";

  vel::CscKey* refused = vel::NewKey(*container_, 5, SGD_SM4_ECB);
  Answer({}, 0x6A88);
  // When the destroy fails, its status word is returned and the key stays registered.
  EXPECT_EQ(SKF_CloseHandle(refused), 0x6A88u);
  EXPECT_NE(vel::FindKey(refused, nullptr, nullptr, nullptr), nullptr) << "kept after a failure";

  vel::CscMac* mac = vel::NewMac(*container_, 5, SGD_SM4_ECB);
  Answer({}, 0x6A88);
  // For a MAC the destroy's failure is ignored: SAR_OK comes back and the MAC is unregistered. The
  // key with the same id 5 is left untouched.
  EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK) << "the destroy's outcome does not count";
  EXPECT_EQ(vel::FindMac(mac, nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(vel::FindKey(refused, nullptr, nullptr, nullptr), nullptr);
  int not_a_handle = 0;
  EXPECT_EQ(SKF_CloseHandle(&not_a_handle), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseHandle(nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(ScriptedSymmetric, AgreementAnswersAndHandles) {
  BYTE id[] = {'B', 'O', 'B'};
  ECCPUBLICKEYBLOB temp{};
  std::memset(&temp, 0x77, sizeof(temp));
  HANDLE agreement = nullptr;
  // A 129-byte answer does not have the expected length, so SAR_FAIL is returned, no handle is
  // made and the caller's blob keeps its 0x77 fill.
  Answer(Concat(Concat(Bytes(4, 0), Bytes(64, 0x21)), Bytes(61, 0)), 0x9000);  // 129 bytes
  EXPECT_EQ(SKF_GenerateAgreementDataWithECC(container_, SGD_SM4_ECB, &temp, id, 3, &agreement),
            static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(agreement, nullptr);
  EXPECT_EQ(temp.BitLen, 0x77777777u) << "nothing written on failure";
  Mark();
  // The accepted answer is 4 leading bytes, the low 32 bytes of X and of Y, and Be32(key id): 72
  // bytes. BitLen becomes 256 and only the low halves of the coordinates are written.
  Answer(Concat(Concat(Bytes(4, 0), Concat(Bytes(32, 0x21), Bytes(32, 0x22))), Be32(0x01020304)), 0x9000);
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(container_, SGD_SM4_ECB, &temp, id, 3, &agreement), SAR_OK);
  // The command carries the two ids, the algorithm id 0,0,4,1, Be32(3) and the three id bytes.
  EXPECT_EQ(DataOf(Sent()[0]), Concat(Bytes{0, 1, 0, 2, 0, 0, 4, 1, 0, 0, 0, 3}, Bytes(id, id + 3)));
  EXPECT_EQ(temp.BitLen, 256u);
  EXPECT_EQ(Bytes(temp.XCoordinate, temp.XCoordinate + 32), Bytes(32, 0x77)) << "leading bytes not written";
  EXPECT_EQ(Bytes(temp.XCoordinate + 32, temp.XCoordinate + 64), Bytes(32, 0x21));
  EXPECT_EQ(Bytes(temp.YCoordinate + 32, temp.YCoordinate + 64), Bytes(32, 0x22));
  EXPECT_EQ(static_cast<vel::CscKey*>(agreement)->keyId, 0x01020304u);

  ECCPUBLICKEYBLOB peer = Point(0x31);
  ECCPUBLICKEYBLOB peer_temp = Point(0x41);
  HANDLE agreed = nullptr;
  Mark();
  Answer(Be32(0x00000009), 0x9000);
  // The data is the two ids and the agreement key's id, then two 68-byte point records, the id
  // length and the id: 147 bytes. The new key takes id 9 from the answer and the agreement's
  // algorithm.
  ASSERT_EQ(SKF_GenerateKeyWithECC(agreement, &peer, &peer_temp, id, 3, &agreed), SAR_OK);
  const Bytes data = DataOf(Sent()[0]);
  ASSERT_EQ(data.size(), 8u + 68u + 68u + 4u + 3u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{0, 1, 0, 2, 1, 2, 3, 4}));
  EXPECT_EQ(static_cast<vel::CscKey*>(agreed)->keyId, 9u);
  EXPECT_EQ(static_cast<vel::CscKey*>(agreed)->algId, static_cast<ULONG>(SGD_SM4_ECB));
  // A three-byte answer is too short to hold a key id and gives SAR_FAIL.
  Answer({0, 0, 9}, 0x9000);
  EXPECT_EQ(SKF_GenerateKeyWithECC(agreement, &peer, &peer_temp, id, 3, &agreed), static_cast<ULONG>(SAR_FAIL))
      << "short answer";
  EXPECT_EQ(SKF_GenerateKeyWithECC(agreement, &peer, nullptr, id, 3, &agreed), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GenerateAgreementDataAndKeyWithECC(key_, SGD_SM4_ECB, &peer, &peer_temp, &temp, id, 3, id, 3, &agreed),
            SAR_INVALIDHANDLEERR);
}

TEST_F(ScriptedSymmetric, ArithmeticOperandsAndResults) {
  ECCPUBLICKEYBLOB point = Point(0x51);
  ECCPUBLICKEYBLOB result{};
  // Operation type 3 is refused. With no container, type 0 gives SAR_INVALIDHANDLEERR and type 1
  // gives SAR_INVALIDPARAMERR. Type 0 with a container needs a verified PIN, and BitLen 513 is
  // refused; nothing is sent in any of these cases.
  EXPECT_EQ(SKF_ECCMultAdd(container_, 3, nullptr, &point, nullptr, &result), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ECCMultAdd(nullptr, 0, nullptr, &point, nullptr, &result), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_ECCMultAdd(nullptr, 1, nullptr, &point, nullptr, &result), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ECCMultAdd(container_, 0, nullptr, &point, nullptr, &result), SAR_USER_PIN_NOT_INITIALIZED);
  application_->pinVerified = 1;
  ECCPUBLICKEYBLOB wide = point;
  wide.BitLen = 513;
  EXPECT_EQ(SKF_ECCMultAdd(container_, 0, nullptr, &wide, nullptr, &result), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());

  Answer(Concat(Concat(Be32(256), Bytes(32, 0x61)), Bytes(32, 0x62)), 0x9000);
  ASSERT_EQ(SKF_ECCMultAdd(container_, 0, nullptr, &point, nullptr, &result), SAR_OK);
  const Bytes data = DataOf(Sent()[0]);
  // 184 bytes: 12 bytes of ids and values, 36 zero bytes for the absent scalar, the 68-byte point
  // record, and 68 zero bytes for the absent second point.
  ASSERT_EQ(data.size(), 184u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 12), (Bytes{0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(Bytes(data.begin() + 12, data.begin() + 48), Bytes(36, 0));
  EXPECT_EQ(Bytes(data.begin() + 116, data.end()), Bytes(68, 0));
  EXPECT_EQ(Bytes(result.XCoordinate + 32, result.XCoordinate + 64), Bytes(32, 0x61));
  EXPECT_EQ(Bytes(result.YCoordinate + 32, result.YCoordinate + 64), Bytes(32, 0x62));

  // Any bit length but 256 leaves the coordinates zero; nothing lands outside the blob.
  struct {
    ECCPUBLICKEYBLOB blob;
    BYTE guard[64];
  } guarded;
  // The 64 guard bytes after the blob must keep their 0x5A fill, so an answer with BitLen 512
  // writes no coordinate bytes past the blob and leaves the coordinates zero.
  std::memset(&guarded, 0x5A, sizeof(guarded));
  Answer(Concat(Be32(512), Bytes(128, 0x63)), 0x9000);
  ASSERT_EQ(SKF_ECCMultAdd(container_, 0, nullptr, &point, nullptr, &guarded.blob), SAR_OK);
  EXPECT_EQ(guarded.blob.BitLen, 512u);
  EXPECT_EQ(Bytes(guarded.blob.XCoordinate, guarded.blob.XCoordinate + 64), Bytes(64, 0));
  EXPECT_EQ(Bytes(guarded.guard, guarded.guard + 64), Bytes(64, 0x5A));

  ECCPRIVATEKEYBLOB scalar{};
  scalar.BitLen = 256;
  std::memset(scalar.PrivateKey + 32, 0x71, 32);
  ECCPRIVATEKEYBLOB scalar_result{};
  // A null middle scalar is refused even when the other two are given; with only the middle one
  // the call succeeds.
  EXPECT_EQ(SKF_ECCModMultAdd(container_, &scalar, nullptr, &scalar, &scalar_result), SAR_INVALIDPARAMERR);
  Mark();
  Answer(Concat(Be32(256), Bytes(32, 0x72)), 0x9000);
  ASSERT_EQ(SKF_ECCModMultAdd(container_, nullptr, &scalar, nullptr, &scalar_result), SAR_OK);
  const Bytes scalars = DataOf(Sent()[0]);
  // 116 bytes: 8 bytes of ids and values, a zero 36-byte slot for the absent first scalar, the
  // middle scalar as Be32(256) plus its 32 low bytes, and a zero 36-byte slot for the absent
  // third.
  ASSERT_EQ(scalars.size(), 116u);
  EXPECT_EQ(Bytes(scalars.begin(), scalars.begin() + 8), (Bytes{0, 1, 0, 2, 0, 1, 0, 1}));
  EXPECT_EQ(Bytes(scalars.begin() + 8, scalars.begin() + 44), Bytes(36, 0));
  EXPECT_EQ(Bytes(scalars.begin() + 44, scalars.begin() + 48), Be32(256));
  EXPECT_EQ(Bytes(scalars.begin() + 80, scalars.end()), Bytes(36, 0));
  EXPECT_EQ(Bytes(scalar_result.PrivateKey + 32, scalar_result.PrivateKey + 64), Bytes(32, 0x72));
}

}  // namespace
