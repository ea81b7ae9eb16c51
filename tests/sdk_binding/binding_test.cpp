// The token binding against the stand-in SKF library: the open sequence and its failures, name
// lengths, missing libraries and entry points, and what each forwarder hands the SKF library.
#include <cstdio>
#include <functional>
#include <string>

#include "envelope_test_util.h"
#include "standin_fixture.h"

using namespace bindingtest;

namespace {

// Name of a library that is not present, used to make loading fail.
const char kNoSuchLibrary[] = "velsdk-no-such-skf-library.so";

TEST_F(StandinTest, OpensTheFirstDeviceApplicationAndContainer) {
  ASSERT_EQ(VEL_SKF_GetHandle(standin_path(), &handle_), SAR_OK);
  ASSERT_NE(handle_, nullptr);
  EXPECT_NE(handle_->module, nullptr);
  EXPECT_NE(handle_->table, nullptr);
  EXPECT_NE(handle_->hDev, nullptr);
  EXPECT_NE(handle_->hApplication, nullptr);
  EXPECT_NE(handle_->hContainer, nullptr);
  EXPECT_STREQ(c_->connected_name, "TOKEN0001");
  EXPECT_STREQ(c_->application_name, "APP-FIRST");
  EXPECT_STREQ(c_->container_name, "CON-FIRST");
  // The counters sum to 3, one each for the open device, application and container.
  EXPECT_EQ(c_->connected + c_->open_applications + c_->open_containers, 3);

  // FreeHandle makes three close calls, brings every counter back to zero and sets the caller's
  // pointer to null.
  EXPECT_EQ(VEL_SKF_FreeHandle(&handle_), 0u);
  EXPECT_EQ(handle_, nullptr);
  EXPECT_EQ(c_->connected + c_->open_applications + c_->open_containers, 0);
  EXPECT_EQ(c_->close_calls, 3);
  EXPECT_EQ(VEL_SKF_FreeHandle(&handle_), 0u);  // a null handle is nothing to release
  EXPECT_EQ(VEL_SKF_FreeHandle(nullptr), 0u);
}

// A step that fails ends the open with its code; what was opened before it is closed again, the
// handle keeps no SKF handles, and releasing it makes no further SKF call.
TEST_F(StandinTest, FailedStepReturnsItsCodeAndLeavesNothingOpen) {
  // Each row names a step, the Control member (a pointer to member) that sets that step's result,
  // and the code to inject. GetHandle must return that code unchanged, including the bare numbers
  // that have no SAR name.
  const struct {
    const char *step;
    ULONG standin::Control::*result;
    ULONG code;
  } steps[] = {
      {"EnumDev", &standin::Control::enum_dev_result, SAR_FAIL},
      {"ConnectDev", &standin::Control::connect_result, SAR_DEVICE_REMOVED},
      {"EnumApplication", &standin::Control::enum_app_result, 0x6A82},
      {"OpenApplication", &standin::Control::open_app_result, SAR_APPLICATION_NOT_EXISTS},
      {"EnumContainer", &standin::Control::enum_con_result, SAR_BUFFER_TOO_SMALL},
      {"OpenContainer", &standin::Control::open_con_result, 0x6A88},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.step);
    // Resetting first means only this row's step is set to fail.
    reset(*c_);
    c_->*s.result = s.code;
    EXPECT_EQ(VEL_SKF_GetHandle(standin_path(), &handle_), s.code);
    // Even on failure a handle comes back, with all three SKF handles null.
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(handle_->hDev, nullptr);
    EXPECT_EQ(handle_->hApplication, nullptr);
    EXPECT_EQ(handle_->hContainer, nullptr);
    EXPECT_EQ(c_->connected + c_->open_applications + c_->open_containers, 0);
    const int closes = c_->close_calls;
    EXPECT_EQ(VEL_SKF_FreeHandle(&handle_), 0u);
    EXPECT_EQ(handle_, nullptr);
    // The close count stays the same, since nothing remains open to close.
    EXPECT_EQ(c_->close_calls, closes);
  }
}

// At each of the three levels, a 31-byte name opens normally. A 32-byte name is refused with
// VEL_SKF_ERR_NAME_LENGTH, and nothing stays open.
TEST_F(StandinTest, NamesLongerThan31BytesAreRefused) {
  const std::string longest(31, 'N'), too_long(32, 'N');
  const struct {
    const char *level;
    char *list;
    ULONG *size;
  } levels[] = {
      {"device", c_->devices, &c_->devices_size},
      {"application", c_->applications, &c_->applications_size},
      {"container", c_->containers, &c_->containers_size},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(levels[i].level);
    reset(*c_);
    set_list(levels[i].list, *levels[i].size, {longest});
    EXPECT_EQ(VEL_SKF_GetHandle(standin_path(), &handle_), SAR_OK);
    VEL_SKF_FreeHandle(&handle_);

    // The too-long name comes first, so it is refused even though a valid short name follows.
    set_list(levels[i].list, *levels[i].size, {too_long, "SHORT"});
    EXPECT_EQ(VEL_SKF_GetHandle(standin_path(), &handle_), VEL_SKF_ERR_NAME_LENGTH);
    EXPECT_EQ(c_->connected + c_->open_applications + c_->open_containers, 0);
    VEL_SKF_FreeHandle(&handle_);

    // A list that fills the whole buffer without any NUL.
    std::memset(levels[i].list, 'X', 512);
    *levels[i].size = 512;
    // The 512 bytes of 'X' have no terminator, and the list is still refused with the name-length
    // error.
    EXPECT_EQ(VEL_SKF_GetHandle(standin_path(), &handle_), VEL_SKF_ERR_NAME_LENGTH);
    EXPECT_EQ(c_->connected + c_->open_applications + c_->open_containers, 0);
    VEL_SKF_FreeHandle(&handle_);
  }
}

TEST_F(StandinTest, EmptyDeviceListReachesConnectWithAnEmptyName) {
  set_list(c_->devices, c_->devices_size, {});
  EXPECT_EQ(VEL_SKF_GetHandle(standin_path(), &handle_), SAR_INVALIDPARAMERR);
  EXPECT_NE(handle_, nullptr);
}

TEST_F(StandinTest, MissingLibraryOrEntryPoint) {
  handle_ = reinterpret_cast<TokenHandle *>(&handle_);  // must be overwritten
  EXPECT_EQ(VEL_SKF_GetHandle(kNoSuchLibrary, &handle_), VEL_SKF_ERR_LIBRARY);
  // On a library failure GetHandle writes null over the seeded value.
  EXPECT_EQ(handle_, nullptr);
  // A null path is also a library failure, while a null output pointer is VEL_SKF_ERR_ARGUMENT.
  EXPECT_EQ(VEL_SKF_GetHandle(nullptr, &handle_), VEL_SKF_ERR_LIBRARY);
  EXPECT_EQ(VEL_SKF_GetHandle(standin_path(), nullptr), VEL_SKF_ERR_ARGUMENT);
  ULONG size = 0;
  // EnumDev takes a library path and reports the same library error when that library is missing.
  EXPECT_EQ(VEL_SKF_EnumDev(kNoSuchLibrary, nullptr, &size), VEL_SKF_ERR_LIBRARY);

  // The partial library has no SKF_OpenContainer and no SKF_ECCSignData.
  standin::Control *partial = control_of(partial_standin_path());
  ASSERT_NE(partial, nullptr);
  reset(*partial);
  // A missing entry point gives VEL_SKF_ERR_ENTRY_POINT before any device is connected, yet a
  // handle is still returned.
  EXPECT_EQ(VEL_SKF_GetHandle(partial_standin_path(), &handle_), VEL_SKF_ERR_ENTRY_POINT);
  ASSERT_NE(handle_, nullptr);
  EXPECT_EQ(partial->connected, 0);
  ECCSIGNATUREBLOB sig;
  BYTE digest[32] = {1};
  // Signing through that handle fails with the same code. EnumDev, whose entry point the partial
  // library does have, still succeeds.
  EXPECT_EQ(VEL_SKF_ECCSignData(handle_, digest, 32, &sig), VEL_SKF_ERR_ENTRY_POINT);
  EXPECT_EQ(VEL_SKF_EnumDev(partial_standin_path(), nullptr, &size), SAR_OK);
}

TEST_F(StandinTest, EveryForwarderRefusesANullHandle) {
  BYTE buf[256] = {};
  ULONG n = sizeof buf, a = 0, b = 0;
  BOOL flag = 0;
  ECCPUBLICKEYBLOB pub = {};
  ECCSIGNATUREBLOB sig = {};
  unsigned char cipher_storage[sizeof(ECCCIPHERBLOB) + 32] = {};
  auto *cipher = reinterpret_cast<ECCCIPHERBLOB *>(cipher_storage);
  // Each forwarder is wrapped so the loop can report the index of any call that does not return
  // VEL_SKF_ERR_HANDLE for a null handle.
  const std::function<ULONG()> calls[] = {
      [&] { return VEL_SKF_VerifyPIN(nullptr, kUserPin, &a); },
      [&] { return VEL_SKF_ChangePIN(nullptr, kUserPin, kUserPin, &a); },
      [&] { return VEL_SKF_GetPINInfo(nullptr, &a, &b, &flag); },
      [&] { return VEL_SKF_GenRandom(nullptr, buf, 8); },
      [&] { return VEL_SKF_ExportPublicKey(nullptr, TRUE, buf, &n); },
      [&] { return VEL_SKF_ECCSignData(nullptr, buf, 32, &sig); },
      [&] { return VEL_SKF_ECCVerifyData(nullptr, &pub, buf, 32, &sig); },
      [&] { return VEL_SKF_ExtECCEncrypt(nullptr, &pub, buf, 16, cipher); },
      [&] { return VEL_SKF_ECCDecrypt(nullptr, cipher, buf, &n); },
      [&] { return VEL_SKF_ECC_Sign_preprocess(nullptr, buf, 16, buf, 16, buf, &n, &pub); },
  };
  // The count of calls comes from the array size, so adding a lambda extends the check.
  for (std::size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) EXPECT_EQ(calls[i](), VEL_SKF_ERR_HANDLE) << i;
}

TEST_F(StandinTest, EnumDevZeroesTheBufferAndAnswersSizeQueries) {
  ULONG size = 0;
  EXPECT_EQ(VEL_SKF_EnumDev(standin_path(), nullptr, &size), SAR_OK);
  EXPECT_EQ(size, c_->devices_size);
  char list[64];
  std::memset(list, 'Z', sizeof list);
  size = sizeof list;
  ASSERT_EQ(VEL_SKF_EnumDev(standin_path(), list, &size), SAR_OK);
  EXPECT_STREQ(list, "TOKEN0001");
  // Names are separated by NULs: the first takes 9 bytes plus its terminator, so the second starts
  // at offset 10.
  EXPECT_STREQ(list + 10, "TOKEN0002");

  c_->enum_dev_writes = false;
  std::memset(list, 'Z', sizeof list);
  size = sizeof list;
  ASSERT_EQ(VEL_SKF_EnumDev(standin_path(), list, &size), SAR_OK);
  EXPECT_EQ(std::string(list, 5), std::string("\0\0\0\0Z", 5));
  // A buffer said to hold fewer than four bytes is not written past its end.
  std::memset(list, 'Z', sizeof list);
  // With size 2, only two bytes are cleared and the third keeps 'Z'. The return code is not
  // checked.
  size = 2;
  VEL_SKF_EnumDev(standin_path(), list, &size);
  EXPECT_EQ(std::string(list, 3), std::string("\0\0Z", 3));
}

TEST_F(StandinTest, PinForwardersActOnTheUserPinOfTheApplication) {
  ASSERT_EQ(VEL_SKF_GetHandle(standin_path(), &handle_), SAR_OK);
  ULONG retries = 99;
  EXPECT_EQ(VEL_SKF_VerifyPIN(handle_, "wrong", &retries), SAR_PIN_INCORRECT);
  EXPECT_EQ(retries, 9u);
  EXPECT_EQ(c_->last_pin_type, ULONG{USER_TYPE});
  EXPECT_EQ(c_->last_handle, handle_->hApplication);
  EXPECT_EQ(VEL_SKF_VerifyPIN(handle_, kUserPin, &retries), SAR_OK);

  EXPECT_EQ(VEL_SKF_ChangePIN(handle_, kUserPin, "87654321", &retries), SAR_OK);
  EXPECT_STREQ(c_->user_pin, "87654321");
  EXPECT_EQ(c_->last_pin_type, ULONG{USER_TYPE});

  ULONG max = 0, left = 0;
  BOOL is_default = 0;
  EXPECT_EQ(VEL_SKF_GetPINInfo(handle_, &max, &left, &is_default), SAR_OK);
  EXPECT_EQ(max, 10u);
  EXPECT_EQ(left, 9u);
  EXPECT_EQ(is_default, TRUE);
  EXPECT_EQ(c_->last_handle, handle_->hApplication);
}

TEST_F(StandinTest, KeyForwardersUseTheContainerOrTheDevice) {
  open_and_login();
  BYTE random[32] = {};
  EXPECT_EQ(VEL_SKF_GenRandom(handle_, random, sizeof random), SAR_OK);
  // Random bytes are asked of the device handle, not the container.
  EXPECT_EQ(c_->last_handle, handle_->hDev);

  ECCPUBLICKEYBLOB sign_pub = {}, enc_pub = {};
  ULONG len = sizeof sign_pub;
  ASSERT_EQ(VEL_SKF_ExportPublicKey(handle_, TRUE, reinterpret_cast<BYTE *>(&sign_pub), &len), SAR_OK);
  EXPECT_EQ(c_->last_handle, handle_->hContainer);
  // The exported blob is 132 bytes: a 4-byte bit length and two 64-byte coordinates. Each 32-byte
  // coordinate is right-aligned, hence the offset of 32.
  EXPECT_EQ(len, 132u);
  EXPECT_EQ(std::memcmp(sign_pub.XCoordinate + 32, c_->sign_public, 32), 0);
  len = sizeof enc_pub;
  ASSERT_EQ(VEL_SKF_ExportPublicKey(handle_, FALSE, reinterpret_cast<BYTE *>(&enc_pub), &len), SAR_OK);
  EXPECT_EQ(std::memcmp(enc_pub.YCoordinate + 32, c_->enc_public + 32, 32), 0);

  BYTE digest[32];
  VEL_GMSSL_GenRandom(digest, sizeof digest);
  ECCSIGNATUREBLOB sig = {};
  ASSERT_EQ(VEL_SKF_ECCSignData(handle_, digest, 32, &sig), SAR_OK);
  EXPECT_EQ(c_->last_handle, handle_->hContainer);
  unsigned char *der = nullptr;
  uint32_t der_len = 0;
  ASSERT_EQ(VEL_GMSSL_i2d_ECCSIGNATUREBLOB(&sig, &der, &der_len), 0);
  EXPECT_EQ(VEL_GMSSL_SM2Verify(c_->sign_public, digest, 32, der, der_len), 0);
  VEL_GMSSL_Free(der);
  EXPECT_EQ(VEL_SKF_ECCVerifyData(handle_, &sign_pub, digest, 32, &sig), SAR_OK);
  // Verification goes to the device handle rather than the container.
  EXPECT_EQ(c_->last_handle, handle_->hDev);

  // Encrypted on the device, decrypted in the container; bytes before the right-aligned
  // coordinates are cleared in the caller's blob before the token library sees it.
  unsigned char storage[sizeof(ECCCIPHERBLOB) + 64] = {};
  auto *cipher = reinterpret_cast<ECCCIPHERBLOB *>(storage);
  BYTE secret[16];
  VEL_GMSSL_GenRandom(secret, sizeof secret);
  ASSERT_EQ(VEL_SKF_ExtECCEncrypt(handle_, &enc_pub, secret, sizeof secret, cipher), SAR_OK);
  EXPECT_EQ(c_->last_handle, handle_->hDev);
  // The leading 32 bytes of each coordinate are filled with junk. Decryption must still succeed,
  // and afterwards those bytes read as zero in the caller's blob.
  std::memset(cipher->XCoordinate, 0xA5, 32);
  std::memset(cipher->YCoordinate, 0x5A, 32);
  BYTE plain[64] = {};
  ULONG plain_len = sizeof plain;
  ASSERT_EQ(VEL_SKF_ECCDecrypt(handle_, cipher, plain, &plain_len), SAR_OK);
  EXPECT_EQ(c_->last_handle, handle_->hContainer);
  // The reported plaintext length is the 16-byte secret's.
  ASSERT_EQ(plain_len, 16u);
  EXPECT_EQ(std::memcmp(plain, secret, 16), 0);
  const unsigned char zeros[32] = {};
  EXPECT_EQ(std::memcmp(cipher->XCoordinate, zeros, 32), 0);
  EXPECT_EQ(std::memcmp(cipher->YCoordinate, zeros, 32), 0);
}

TEST_F(StandinTest, TokenPreprocessingOverMemoryAndFiles) {
  open_and_login();
  ECCPUBLICKEYBLOB *pub = nullptr;
  ASSERT_EQ(VEL_SM2_PubKey2ECCPUBLICKEYBLOB(c_->sign_public, &pub), 0);
  BYTE id[] = "1234567812345678";
  std::vector<unsigned char> data(10000);
  VEL_GMSSL_GenRandom(data.data(), static_cast<uint32_t>(data.size()));
  unsigned char expected[32];
  uint32_t expected_len = 32;
  // The reference digest is computed in software from the same 16-byte id, data and signing public
  // key.
  ASSERT_EQ(VEL_GMSSL_SM2_Sign_preprocess(id, 16, data.data(), 10000, expected, &expected_len, c_->sign_public), 0);

  BYTE digest[32] = {};
  ULONG digest_len = sizeof digest;
  // The token path must produce the same 32 bytes from the blob form of the same public key.
  ASSERT_EQ(VEL_SKF_ECC_Sign_preprocess(handle_, id, 16, data.data(), 10000, digest, &digest_len, pub), SAR_OK);
  EXPECT_EQ(std::memcmp(digest, expected, 32), 0);
  EXPECT_EQ(c_->open_digests, 0);  // the digest object is released

  envtest::Paths paths("preprocess");
  const std::string path = paths("input");
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  std::memset(digest, 0, sizeof digest);
  digest_len = sizeof digest;
  ASSERT_EQ(VEL_SKF_ECC_Signfile_preprocess(handle_, id, 16, path.c_str(), digest, &digest_len, pub), SAR_OK);
  EXPECT_EQ(std::memcmp(digest, expected, 32), 0);
  ASSERT_EQ(c_->digest_updates, 3u);  // pieces of up to 4096 bytes
  EXPECT_EQ(c_->digest_update_sizes[0], 4096u);
  EXPECT_EQ(c_->digest_update_sizes[1], 4096u);
  // 10000 − 2 × 4096 = 1808 bytes in the last piece.
  EXPECT_EQ(c_->digest_update_sizes[2], 1808u);
  EXPECT_EQ(c_->open_digests, 0);
  std::remove(path.c_str());

  // A missing file never reaches the token.
  c_->last_handle = nullptr;
  EXPECT_EQ(VEL_SKF_ECC_Signfile_preprocess(handle_, id, 16, path.c_str(), digest, &digest_len, pub),
            ULONG{VEL_SKF_ERR_FILE});
  EXPECT_EQ(VEL_SKF_ECC_Signfile_preprocess(handle_, id, 16, nullptr, digest, &digest_len, pub),
            ULONG{VEL_SKF_ERR_FILE});
  // The pointer is still null, so neither the missing file nor the null path led to a token call.
  EXPECT_EQ(c_->last_handle, nullptr);
  // The blob allocated by VEL_SM2_PubKey2ECCPUBLICKEYBLOB is released with VEL_GMSSL_Free.
  VEL_GMSSL_Free(pub);
}

}  // namespace
