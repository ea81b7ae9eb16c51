// Session keys, block ciphers, digests, MACs, key agreement and curve arithmetic end to end: the
// shared library on the real Linux layer against the software token, with every result checked
// against an independent implementation (the `openssl` command line, OpenSSL's big numbers, and
// the SDK's own SM2 preprocessing and key generation). Tokens are provisioned as shipped:
// application "VelApp", user PIN "12345678".
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "skf.h"
#include "token_env.h"
#include "velsdk_crypto.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the exported cipher, MAC, digest, agreement and curve functions on the token and compares
// each output with an outside reference. OpenSsl shells out to the command line through two
// temporary files, and OpenSslSm4 builds its enc arguments from a Mode, with the padding done
// beforehand by Pkcs7 or ZeroFilled. TokenSession connects, opens the application and verifies the
// PIN in SetUp, then disconnects in TearDown, so every test starts logged in; Container and
// PlainKey give it containers and plain session keys. Stream feeds a key handle in pieces through
// an update function and then a final one, and StreamEncrypt and StreamDecrypt bind it to one
// pair.
char kApp[] = "VelApp";
char kUserPin[] = "12345678";

// The bytes rise by one from first and wrap every 251 values: Sequence(3, 0x21) is 21 22 23, and
// with first set to 1, byte 251 is 1 again.
Bytes Sequence(std::size_t n, std::uint8_t first = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i % 251);
  return b;
}

// Lower-case hex with two digits per byte, the form openssl's -K and -iv options take.
std::string Hex(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// Runs `openssl ARGS` with `input` on its standard input and returns its standard output.
Bytes OpenSsl(const std::string& args, const Bytes& input) {
  // Both files are made with mkstemp and closed at once; after that only their names are used, by
  // the stream writes and the shell redirections.
  char in_path[] = "/tmp/vel-e2e-in.XXXXXX";
  char out_path[] = "/tmp/vel-e2e-out.XXXXXX";
  const int in_fd = mkstemp(in_path);
  const int out_fd = mkstemp(out_path);
  EXPECT_TRUE(in_fd >= 0 && out_fd >= 0);
  close(in_fd);
  close(out_fd);
  // The temporary ofstream flushes and closes at the end of the statement, before openssl runs.
  std::ofstream(in_path, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                                 static_cast<std::streamsize>(input.size()));
  const std::string command = "openssl " + args + " -out " + out_path + " <" + in_path + " 2>/dev/null";
  // Standard error is discarded, so a failing command shows only as a non-zero exit, with the
  // command line in the message.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream out(out_path, std::ios::binary);
  Bytes result((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  // Both files are removed whatever the outcome.
  unlink(in_path);
  unlink(out_path);
  return result;
}

// One SM4 mode: its SKF algorithm id, the suffix for openssl's -sm4- cipher names, and whether its
// inputs may be a length other than whole blocks.
struct Mode {
  ULONG alg;
  const char* name;
  bool stream;  // CFB and OFB take any length
};
const Mode kModes[] = {{SGD_SM4_ECB, "ecb", false},
                       {SGD_SM4_CBC, "cbc", false},
                       {SGD_SM4_CFB, "cfb", true},
                       {SGD_SM4_OFB, "ofb", true}};

Bytes Pkcs7(Bytes data) {
  // This always adds 1 to 16 bytes: 20 bytes gain 12 bytes of value 12, and 32 bytes gain a whole
  // block of 16s.
  const std::size_t pad = 16 - data.size() % 16;
  data.insert(data.end(), pad, static_cast<std::uint8_t>(pad));
  return data;
}

Bytes ZeroFilled(Bytes data) {
  // Rounds up to whole blocks with zeros: 20 becomes 32, 32 stays 32, and an empty input stays
  // empty.
  data.resize((data.size() + 15) / 16 * 16, 0);
  return data;
}

// SM4 through `openssl enc` without its padding: the caller pads.
Bytes OpenSslSm4(const Mode& mode, const Bytes& key, const Bytes& iv, const Bytes& padded) {
  // With -nopad, openssl does not pad a second time, so its input is exactly what the token
  // encrypts.
  std::string args = std::string("enc -sm4-") + mode.name + " -nopad -K " + Hex(key);
  // ECB takes no IV, so none is passed for it.
  if (mode.alg != SGD_SM4_ECB) args += " -iv " + Hex(iv);
  return OpenSsl(args, padded);
}

// A session on the first token: its application with the user PIN verified and one container.
class TokenSession : public ::testing::Test {
 protected:
  // Each test uses the first serial token_env lists, and a failure at any step stops the test
  // before its body runs.
  void SetUp() override {
    const std::vector<std::string> serials = token_env::Serials();
    ASSERT_FALSE(serials.empty());
    ASSERT_EQ(SKF_ConnectDev(const_cast<char*>(serials[0].c_str()), &device_), SAR_OK);
    ASSERT_EQ(SKF_OpenApplication(device_, kApp, &app_), SAR_OK);
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, kUserPin, &retries), SAR_OK);
  }
  void TearDown() override {
    // The disconnect runs only when the connect succeeded, and the application handle is not
    // closed separately.
    if (device_ != nullptr) SKF_DisConnectDev(device_);
  }

  // A container of that name (created when missing), with a signing key pair when the public
  // key is asked for.
  HCONTAINER Container(const char* name, ECCPUBLICKEYBLOB* public_key = nullptr) {
    HCONTAINER container = nullptr;
    if (SKF_OpenContainer(app_, const_cast<char*>(name), &container) != SAR_OK) {
      EXPECT_EQ(SKF_CreateContainer(app_, const_cast<char*>(name), &container), SAR_OK);
      // A key pair is generated only in a container just created; an existing container is used
      // with whatever key it already holds.
      if (public_key != nullptr) {
        ECCPUBLICKEYBLOB blob{};
        EXPECT_EQ(SKF_GenECCKeyPair(container, SGD_SM2_1, &blob), SAR_OK);
      }
    }
    if (public_key != nullptr) {
      // TRUE asks for the signing public key, and the room given is the structure's full size.
      ULONG size = sizeof(*public_key);
      EXPECT_EQ(SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(public_key), &size), SAR_OK);
    }
    return container;
  }

  HANDLE PlainKey(const Bytes& key, ULONG alg) {
    // The SYM container is made sure to exist before the key is set, though the key handle itself
    // comes from the device handle.
    Container("SYM");
    HANDLE handle = nullptr;
    EXPECT_EQ(SKF_SetSymmKey(device_, const_cast<BYTE*>(key.data()), alg, &handle), SAR_OK);
    return handle;
  }

  static BLOCKCIPHERPARAM Param(const Bytes& iv, ULONG padding) {
    BLOCKCIPHERPARAM param{};
    // An empty IV leaves the IV bytes zero and IVLen at 0, which the ECB and agreement tests use.
    if (!iv.empty()) std::memcpy(param.IV, iv.data(), iv.size());
    param.IVLen = static_cast<ULONG>(iv.size());
    param.PaddingType = padding;
    return param;
  }

  DEVHANDLE device_ = nullptr;
  HAPPLICATION app_ = nullptr;
};

using Ciphers = TokenSession;
using WrappedKeys = TokenSession;
using Macs = TokenSession;
using Digests = TokenSession;
using Agreement = TokenSession;
using Arithmetic = TokenSession;

using UpdateFunction = ULONG DEVAPI (*)(HANDLE, BYTE*, ULONG, BYTE*, ULONG*);
using FinalFunction = ULONG DEVAPI (*)(HANDLE, BYTE*, ULONG*);

// Streamed in pieces of `piece` bytes through `update`, then `final_step`.
Bytes Stream(HANDLE key, const Bytes& input, std::size_t piece, UpdateFunction update, FinalFunction final_step) {
  Bytes out;
  // Each piece gets 32 bytes more room than its length, e.g. 132 for a 100-byte piece, and only
  // the length the call reports is kept.
  for (std::size_t offset = 0; offset < input.size(); offset += piece) {
    const std::size_t n = std::min(piece, input.size() - offset);
    Bytes part(n + 32);
    ULONG length = static_cast<ULONG>(part.size());
    EXPECT_EQ(update(key, const_cast<BYTE*>(input.data() + offset), static_cast<ULONG>(n), part.data(), &length),
              SAR_OK);
    out.insert(out.end(), part.begin(), part.begin() + length);
  }
  // The final step gets 48 bytes of room for whatever it still has to give out.
  Bytes last(48);
  ULONG length = static_cast<ULONG>(last.size());
  EXPECT_EQ(final_step(key, last.data(), &length), SAR_OK);
  out.insert(out.end(), last.begin(), last.begin() + length);
  return out;
}

Bytes StreamEncrypt(HANDLE key, const Bytes& plain, std::size_t piece) {
  return Stream(key, plain, piece, SKF_EncryptUpdate, SKF_EncryptFinal);
}

Bytes StreamDecrypt(HANDLE key, const Bytes& cipher, std::size_t piece) {
  return Stream(key, cipher, piece, SKF_DecryptUpdate, SKF_DecryptFinal);
}

// Every mode and padding type, one call and streamed, against `openssl enc` under the same key
// and IV. Streamed encryption equals OpenSSL's (PKCS#7 for padding type 1); the one-call form
// zero-fills a last partial block before the token encrypts it, and its decryption drops those
// zero bytes again when padding type 1 gives the final step a block.
TEST_F(Ciphers, EveryModeAndPaddingAgreesWithOpenSsl) {
  const Bytes key = Sequence(16, 0x21);
  const Bytes iv = Sequence(16, 0x71);
  for (const Mode& mode : kModes) {
    HANDLE handle = PlainKey(key, mode.alg);
    ASSERT_NE(handle, nullptr);
    for (ULONG padding : {0u, 1u}) {
      for (std::size_t length : {20u, 32u, 400u}) {
        // Block modes without padding need whole blocks, so the 20-byte length is skipped for ECB
        // and CBC under padding 0.
        if (padding == 0 && length % 16 != 0 && !mode.stream) continue;
        SCOPED_TRACE(testing::Message() << mode.name << " padding " << padding << " length " << length);
        const Bytes plain = Sequence(length);
        // In streamed form, padding type 1 matches PKCS#7 applied before openssl; padding 0 leaves
        // the data as is, so CFB and OFB give 20 bytes for 20.
        const Bytes streamed_expected = OpenSslSm4(mode, key, iv, padding == 1 ? Pkcs7(plain) : plain);
        ASSERT_EQ(SKF_EncryptInit(handle, Param(iv, padding)), SAR_OK);
        const Bytes streamed = StreamEncrypt(handle, plain, 100);
        EXPECT_EQ(streamed, streamed_expected);
        // A streamed result that is not whole blocks, such as 20-byte CFB or OFB under padding 0,
        // is not decrypted back.
        if (streamed.size() % 16 == 0) {
          ASSERT_EQ(SKF_DecryptInit(handle, Param(iv, padding)), SAR_OK);
          EXPECT_EQ(StreamDecrypt(handle, streamed, 100), plain);
        }

        const Bytes zero_filled = ZeroFilled(plain);
        const Bytes one_call_expected = OpenSslSm4(
            mode, key, iv, padding == 1 && length % 16 == 0 ? Pkcs7(plain) : zero_filled);
        ASSERT_EQ(SKF_EncryptInit(handle, Param(iv, padding)), SAR_OK);
        // The 32 spare bytes cover the extra block that padding can add.
        Bytes cipher(length + 32);
        ULONG cipher_length = static_cast<ULONG>(cipher.size());
        ASSERT_EQ(SKF_Encrypt(handle, const_cast<BYTE*>(plain.data()), static_cast<ULONG>(length), cipher.data(),
                              &cipher_length),
                  SAR_OK);
        cipher.resize(cipher_length);
        EXPECT_EQ(cipher, one_call_expected);
        ASSERT_EQ(SKF_DecryptInit(handle, Param(iv, padding)), SAR_OK);
        Bytes back(cipher.size());
        ULONG back_length = static_cast<ULONG>(back.size());
        ASSERT_EQ(SKF_Decrypt(handle, cipher.data(), cipher_length, back.data(), &back_length), SAR_OK);
        back.resize(back_length);
        // Padding 1 gives the plaintext back, and padding 0 gives the zero-filled copy, e.g. 32
        // bytes for a 20-byte CFB plaintext.
        EXPECT_EQ(back, padding == 1 ? plain : zero_filled);
      }
    }
    // One handle serves every padding and length of a mode and is closed once per mode.
    EXPECT_EQ(SKF_CloseHandle(handle), SAR_OK);
  }
}

TEST_F(WrappedKeys, ImportedKeyEncryptsLikeTheKeyItWraps) {
  ECCPUBLICKEYBLOB public_key{};
  HCONTAINER container = Container("SYM", &public_key);
  // Wrap a key under the container's public key with the SDK, convert the DER ciphertext to a blob.
  const Bytes key = Sequence(16, 0x33);
  Bytes raw_public(64);
  // The blob keeps each 32-byte coordinate in the second half of a 64-byte field, so X and Y are
  // copied from offset 32, the same half Field reads.
  std::memcpy(raw_public.data(), public_key.XCoordinate + 32, 32);
  std::memcpy(raw_public.data() + 32, public_key.YCoordinate + 32, 32);
  Bytes der(256);
  std::uint32_t der_length = static_cast<std::uint32_t>(der.size());
  // These SDK calls return 0 on success; der_length goes in as the buffer's 256 bytes, and the
  // conversion then reads it.
  ASSERT_EQ(VEL_GMSSL_SM2Encrypt(raw_public.data(), key.data(), 16, der.data(), &der_length), 0);
  ECCCIPHERBLOB* blob = nullptr;
  std::uint32_t blob_length = 0;
  ASSERT_EQ(VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &blob_length, der.data(), der_length), 0);
  HANDLE imported = nullptr;
  ASSERT_EQ(SKF_ImportSessionKey(container, SGD_SM4_CBC, reinterpret_cast<BYTE*>(blob), blob_length, &imported),
            SAR_OK);
  // The blob was allocated by the SDK conversion, so it is released with the SDK's own free once
  // the import is done.
  VEL_GMSSL_Free(blob);
  const Bytes iv = Sequence(16, 0x05);
  ASSERT_EQ(SKF_EncryptInit(imported, Param(iv, 1)), SAR_OK);
  const Bytes plain = Sequence(45);
  // kModes[1] is CBC, the mode the key was imported for, and the single 45-byte piece pads to 48.
  EXPECT_EQ(StreamEncrypt(imported, plain, 45), OpenSslSm4(kModes[1], key, iv, Pkcs7(plain)));
  EXPECT_EQ(SKF_CloseHandle(imported), SAR_OK);
  // Once closed, the handle is refused at the next Init.
  EXPECT_EQ(SKF_EncryptInit(imported, Param(iv, 1)), SAR_INVALIDPARAMERR) << "closed";
}

// SM1 and SSF33 are not offered by the token: refused with its documented status word.
TEST_F(Ciphers, AlgorithmsTheTokenDoesNotOffer) {
  Container("SYM");
  const Bytes key(16, 1);
  HANDLE handle = nullptr;
  // Both algorithms are refused with 0x6A81, and the handle stays null.
  EXPECT_EQ(SKF_SetSymmKey(device_, const_cast<BYTE*>(key.data()), SGD_SM1_ECB, &handle), 0x6A81u);
  EXPECT_EQ(SKF_SetSymmKey(device_, const_cast<BYTE*>(key.data()), SGD_SSF33_CBC, &handle), 0x6A81u);
  EXPECT_EQ(handle, nullptr);
}

// One thread streams on a key while another closes it: every call either works on the key or
// finds it gone, and nothing is touched after the close.
TEST_F(Ciphers, CloseWhileAnotherThreadStreams) {
  const Bytes key = Sequence(16, 0x51);
  const Bytes block = Sequence(32);
  // Over five rounds the sleep grows from 0 to 12 ms in steps of 3, so the close lands at
  // different points in the streaming.
  for (int round = 0; round < 5; ++round) {
    HANDLE handle = PlainKey(key, SGD_SM4_ECB);
    ASSERT_EQ(SKF_EncryptInit(handle, Param({}, 0)), SAR_OK);
    std::thread streamer([&] {
      for (int i = 0; i < 50; ++i) {
        Bytes out(64);
        ULONG length = static_cast<ULONG>(out.size());
        const ULONG result = SKF_EncryptUpdate(handle, const_cast<BYTE*>(block.data()), 32, out.data(), &length);
        // SAR_INVALIDPARAMERR is how the closed handle shows; any other result must be success
        // with one 32-byte ECB output.
        if (result == SAR_INVALIDPARAMERR) break;
        ASSERT_EQ(result, SAR_OK);
        ASSERT_EQ(length, 32u);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
    EXPECT_EQ(SKF_CloseHandle(handle), SAR_OK);
    streamer.join();
    Bytes out(64);
    ULONG length = static_cast<ULONG>(out.size());
    // After the streaming thread has joined, the handle stays refused.
    EXPECT_EQ(SKF_EncryptUpdate(handle, const_cast<BYTE*>(block.data()), 32, out.data(), &length),
              SAR_INVALIDPARAMERR);
  }
}

TEST_F(Macs, MacOfTwentyBytesIsTheSm4CbcMac) {
  const Bytes key = Sequence(16, 0x44);
  const Bytes iv = Sequence(16, 0x10);
  HANDLE handle = PlainKey(key, SGD_SM4_CBC);
  BLOCKCIPHERPARAM param = Param(iv, 1);
  HANDLE mac = nullptr;
  // The MAC handle is made from the CBC key with padding type 1 and the IV.
  ASSERT_EQ(SKF_MacInit(handle, &param, &mac), SAR_OK);
  const Bytes data = Sequence(20);
  Bytes out(16);
  ULONG length = 16;
  ASSERT_EQ(SKF_Mac(mac, const_cast<BYTE*>(data.data()), 20, out.data(), &length), SAR_OK);
  Bytes padded = data;
  // The reference pads 20 bytes to 32 with 12 bytes of value 12, as PKCS#7 does, and takes the
  // last CBC block as the MAC.
  padded.insert(padded.end(), 12, 12);
  const Bytes cbc = OpenSslSm4(kModes[1], key, iv, padded);
  EXPECT_EQ(out, Bytes(cbc.end() - 16, cbc.end()));

  // The same MAC streamed: 7 + 13 bytes.
  HANDLE streamed = nullptr;
  ASSERT_EQ(SKF_MacInit(handle, &param, &streamed), SAR_OK);
  ASSERT_EQ(SKF_MacUpdate(streamed, const_cast<BYTE*>(data.data()), 7), SAR_OK);
  ASSERT_EQ(SKF_MacUpdate(streamed, const_cast<BYTE*>(data.data() + 7), 13), SAR_OK);
  Bytes again(16);
  length = 16;
  ASSERT_EQ(SKF_MacFinal(streamed, again.data(), &length), SAR_OK);
  // Split at 7 and 13, neither of them a block boundary, the streamed MAC still equals the
  // one-call value.
  EXPECT_EQ(again, out);
}

// SM3, SHA-1 and SHA-256 of messages around the 192-byte command piece, one call and streamed,
// equal `openssl dgst`.
TEST_F(Digests, EqualOpenSslDgst) {
  const struct {
    ULONG alg;
    const char* name;
  } algorithms[] = {{SGD_SM3, "sm3"}, {SGD_SHA1, "sha1"}, {SGD_SHA256, "sha256"}};
  for (const auto& algorithm : algorithms) {
    // 0 is the empty message, 191 and 192 lie either side of the 192-byte piece, and 500 spans
    // several pieces.
    for (std::size_t length : {0u, 191u, 192u, 500u}) {
      SCOPED_TRACE(testing::Message() << algorithm.name << " " << length);
      const Bytes message = Sequence(length);
      const Bytes expected = OpenSsl(std::string("dgst -") + algorithm.name + " -binary", message);
      HANDLE hash = nullptr;
      // With no public key and no ID, the digest covers the message alone.
      ASSERT_EQ(SKF_DigestInit(device_, algorithm.alg, nullptr, nullptr, 0, &hash), SAR_OK);
      Bytes digest(64);
      ULONG digest_length = static_cast<ULONG>(digest.size());
      ASSERT_EQ(SKF_Digest(hash, const_cast<BYTE*>(message.data()), static_cast<ULONG>(length), digest.data(),
                           &digest_length),
                SAR_OK);
      digest.resize(digest_length);
      EXPECT_EQ(digest, expected);
      EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);

      ASSERT_EQ(SKF_DigestInit(device_, algorithm.alg, nullptr, nullptr, 0, &hash), SAR_OK);
      // Streaming uses 150-byte pieces, so 500 bytes go as 150, 150, 150 and 50, and the empty
      // message makes no update at all.
      for (std::size_t offset = 0; offset < length; offset += 150) {
        ASSERT_EQ(SKF_DigestUpdate(hash, const_cast<BYTE*>(message.data() + offset),
                                   static_cast<ULONG>(std::min<std::size_t>(150, length - offset))),
                  SAR_OK);
      }
      // The buffer is zeroed again so the one-call result cannot carry over.
      digest.assign(64, 0);
      digest_length = static_cast<ULONG>(digest.size());
      ASSERT_EQ(SKF_DigestFinal(hash, digest.data(), &digest_length), SAR_OK);
      digest.resize(digest_length);
      EXPECT_EQ(digest, expected);
      EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
    }
  }
}

// The identity form: SM3 over Z || M equals e computed by the SDK for the same key and ID.
TEST_F(Digests, SignerIdentityFormEqualsTheSdkPreprocessing) {
  Bytes private_key(32), public_key(64);
  // The SDK key pair supplies the public key for the blob; the private half is not used.
  ASSERT_EQ(VEL_GMSSL_SM2Genkey(private_key.data(), public_key.data()), 0);
  ECCPUBLICKEYBLOB blob{};
  blob.BitLen = 256;
  std::memcpy(blob.XCoordinate + 32, public_key.data(), 32);
  std::memcpy(blob.YCoordinate + 32, public_key.data() + 32, 32);
  const std::string id = "1234567812345678";
  const Bytes message = Sequence(300);
  Bytes expected(32);
  std::uint32_t expected_length = 32;
  // The SDK computes e = SM3(Z || M) from the ID, the message and the raw public key, and returns
  // 0 on success.
  ASSERT_EQ(VEL_GMSSL_SM2_Sign_preprocess(reinterpret_cast<const unsigned char*>(id.data()),
                                          static_cast<std::uint32_t>(id.size()), message.data(),
                                          static_cast<std::uint32_t>(message.size()), expected.data(),
                                          &expected_length, public_key.data()),
            0);
  HANDLE hash = nullptr;
  // Passing the public key and the ID to DigestInit makes the one-call digest include Z.
  ASSERT_EQ(SKF_DigestInit(device_, SGD_SM3, &blob, reinterpret_cast<BYTE*>(const_cast<char*>(id.data())),
                           static_cast<ULONG>(id.size()), &hash),
            SAR_OK);
  Bytes digest(32);
  ULONG length = 32;
  ASSERT_EQ(SKF_Digest(hash, const_cast<BYTE*>(message.data()), static_cast<ULONG>(message.size()), digest.data(),
                       &length),
            SAR_OK);
  EXPECT_EQ(digest, expected);
}

// Two containers agree on a key: what one encrypts, the other decrypts.
TEST_F(Agreement, BothContainersDeriveTheSameKey) {
  ECCPUBLICKEYBLOB sponsor_key{}, responder_key{};
  HCONTAINER sponsor = Container("SPONSOR", &sponsor_key);
  HCONTAINER responder = Container("RESPONDER", &responder_key);
  BYTE sponsor_id[] = "ALICE123@YAHOO.COM";
  BYTE responder_id[] = "BILL456@YAHOO.COM";
  // sizeof counts the closing NUL, so 1 is taken off, giving 18 and 17 bytes.
  const ULONG sponsor_id_length = sizeof(sponsor_id) - 1, responder_id_length = sizeof(responder_id) - 1;

  ECCPUBLICKEYBLOB sponsor_temp{}, responder_temp{};
  HANDLE agreement = nullptr, responder_session = nullptr, sponsor_session = nullptr;
  // The sponsor makes its temporary key and keeps an agreement handle, the responder derives its
  // key from the sponsor's two public keys, and the sponsor then finishes with the responder's.
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(sponsor, SGD_SM4_ECB, &sponsor_temp, sponsor_id, sponsor_id_length,
                                             &agreement),
            SAR_OK);
  ASSERT_EQ(SKF_GenerateAgreementDataAndKeyWithECC(responder, SGD_SM4_ECB, &sponsor_key, &sponsor_temp,
                                                   &responder_temp, responder_id, responder_id_length, sponsor_id,
                                                   sponsor_id_length, &responder_session),
            SAR_OK);
  ASSERT_EQ(SKF_GenerateKeyWithECC(agreement, &responder_key, &responder_temp, responder_id, responder_id_length,
                                   &sponsor_session),
            SAR_OK);
  // The agreement handle is closed once the session key exists, while both session handles stay
  // open.
  EXPECT_EQ(SKF_CloseHandle(agreement), SAR_OK);

  const Bytes plain = Sequence(64);
  ASSERT_EQ(SKF_EncryptInit(sponsor_session, Param({}, 0)), SAR_OK);
  Bytes cipher(64);
  ULONG length = 64;
  ASSERT_EQ(SKF_Encrypt(sponsor_session, const_cast<BYTE*>(plain.data()), 64, cipher.data(), &length), SAR_OK);
  // Encryption must change the data, so a key that leaves it untouched cannot pass.
  EXPECT_NE(cipher, plain);
  ASSERT_EQ(SKF_DecryptInit(responder_session, Param({}, 0)), SAR_OK);
  Bytes back(64);
  length = 64;
  ASSERT_EQ(SKF_Decrypt(responder_session, cipher.data(), 64, back.data(), &length), SAR_OK);
  EXPECT_EQ(back, plain);

  // With the wrong responder ID the initiator arrives at another key.
  HANDLE second = nullptr, wrong = nullptr;
  // The new round overwrites both temporary keys and replaces the responder's session handle.
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(sponsor, SGD_SM4_ECB, &sponsor_temp, sponsor_id, sponsor_id_length,
                                             &second),
            SAR_OK);
  ASSERT_EQ(SKF_GenerateAgreementDataAndKeyWithECC(responder, SGD_SM4_ECB, &sponsor_key, &sponsor_temp,
                                                   &responder_temp, responder_id, responder_id_length, sponsor_id,
                                                   sponsor_id_length, &responder_session),
            SAR_OK);
  // The sponsor passes its own ID where the responder's belongs, so it derives a different key.
  ASSERT_EQ(SKF_GenerateKeyWithECC(second, &responder_key, &responder_temp, sponsor_id, sponsor_id_length, &wrong),
            SAR_OK);
  ASSERT_EQ(SKF_EncryptInit(wrong, Param({}, 0)), SAR_OK);
  length = 64;
  ASSERT_EQ(SKF_Encrypt(wrong, const_cast<BYTE*>(plain.data()), 64, cipher.data(), &length), SAR_OK);
  ASSERT_EQ(SKF_DecryptInit(responder_session, Param({}, 0)), SAR_OK);
  length = 64;
  ASSERT_EQ(SKF_Decrypt(responder_session, cipher.data(), 64, back.data(), &length), SAR_OK);
  // The responder's key no longer decrypts the sponsor's ciphertext to the plaintext.
  EXPECT_NE(back, plain);
}

// Reads the 32-byte value from the second half of a 64-byte blob field.
Bytes Field(const BYTE* field) { return Bytes(field + 32, field + 64); }

// Point arithmetic against the SDK's key generation ([d]G is the public key of d) and the
// container's own signing key; scalar arithmetic against OpenSSL's big numbers modulo n.
TEST_F(Arithmetic, PointsAndScalarsAgreeWithIndependentArithmetic) {
  ECCPUBLICKEYBLOB signing_key{};
  HCONTAINER container = Container("MATH", &signing_key);
  Bytes d(32), public_key(64);
  ASSERT_EQ(VEL_GMSSL_SM2Genkey(d.data(), public_key.data()), 0);
  ECCPRIVATEKEYBLOB scalar{};
  scalar.BitLen = 256;
  // The scalar goes into the second half of the field, as the blob layout expects.
  std::memcpy(scalar.PrivateKey + 32, d.data(), 32);
  ECCPUBLICKEYBLOB result{};
  // Operation 0 with only the scalar gives [d]G, which must equal the SDK's public key for d.
  ASSERT_EQ(SKF_ECCMultAdd(container, 0, &scalar, nullptr, nullptr, &result), SAR_OK);
  EXPECT_EQ(result.BitLen, 256u);
  EXPECT_EQ(Field(result.XCoordinate), Bytes(public_key.begin(), public_key.begin() + 32));
  EXPECT_EQ(Field(result.YCoordinate), Bytes(public_key.begin() + 32, public_key.end()));
  // Operation 2: the container's signing key times G is its public key.
  ASSERT_EQ(SKF_ECCMultAdd(container, 2, nullptr, nullptr, nullptr, &result), SAR_OK);
  EXPECT_EQ(Field(result.XCoordinate), Field(signing_key.XCoordinate));
  EXPECT_EQ(Field(result.YCoordinate), Field(signing_key.YCoordinate));

  ECCPRIVATEKEYBLOB k1{}, k2{}, k3{}, sum{};
  for (ECCPRIVATEKEYBLOB* k : {&k1, &k2, &k3}) {
    k->BitLen = 256;
    Bytes random(32);
    // The SDK's random call returns 1 when the buffer is filled.
    ASSERT_EQ(VEL_GMSSL_GenRandom(random.data(), 32), 1) << "1: filled";
    std::memcpy(k->PrivateKey + 32, random.data(), 32);
  }
  // The token computes k1·k2 + k3 modulo the curve order n.
  ASSERT_EQ(SKF_ECCModMultAdd(container, &k1, &k2, &k3, &sum), SAR_OK);
  // OpenSSL's SM2 group supplies the order n for the reference.
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  auto number = [](const ECCPRIVATEKEYBLOB& k) { return BN_bin2bn(k.PrivateKey + 32, 32, nullptr); };
  BIGNUM *a = number(k1), *b = number(k2), *c = number(k3), *r = BN_new();
  // The reference computes r = a·b mod n, then (r + c) mod n.
  ASSERT_EQ(BN_mod_mul(r, a, b, EC_GROUP_get0_order(group.get()), ctx.get()), 1);
  ASSERT_EQ(BN_mod_add(r, r, c, EC_GROUP_get0_order(group.get()), ctx.get()), 1);
  Bytes expected(32);
  // bn2binpad left-pads with zeros to 32 bytes, so a short value lines up with the blob's field.
  BN_bn2binpad(r, expected.data(), 32);
  EXPECT_EQ(Field(sum.PrivateKey), expected);
  // The big numbers are freed by hand, while the group and the context are released by their
  // unique_ptrs.
  for (BIGNUM* n : {a, b, c, r}) BN_free(n);
}

}  // namespace
