// Argument checks of the exported functions that need no token: null pointers, handles that were
// never issued or are of the wrong kind, values out of range.
#include <gtest/gtest.h>

#include <string>

#include "skf.h"
#include "skf_handles.h"

namespace {

// Ten bytes handed to NewApplication as the open answer for the fixture's application; only the
// last byte is nonzero.
const std::uint8_t kOpenAnswer[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

class Arguments : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device is registered under the name "ARGS", the same name the tests pass to ConnectDev,
    // GetDevState and WaitForDevEvent. TearDown releases it after each test, so every test starts
    // with one device and one application.
    device_ = vel::RegisterDevice(new vel::CscDevice("ARGS"));
    app_ = vel::NewApplication(*device_, kOpenAnswer, "APP");
  }
  void TearDown() override { vel::ReleaseDevice(device_); }

  vel::CscDevice* device_ = nullptr;
  vel::CscApplication* app_ = nullptr;
  // Only its address is used: it is a pointer the library never handed out, so lookups of it must
  // fail.
  int never_issued_ = 0;
};

// Each call leaves exactly one required pointer null (an output, a name or an input buffer) while
// the other arguments are valid, so SAR_INVALIDPARAMERR can only come from that null.
TEST_F(Arguments, NullOutputsAreRefused) {
  char name[] = "ARGS";
  char pin[] = "1234";
  BYTE bytes[16] = {};
  ULONG value = 0;
  EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ConnectDev(name, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ConnectDev(nullptr, reinterpret_cast<DEVHANDLE*>(&value)), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetDevState(name, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetDevState(nullptr, &value), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetDevInfo(device_, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_SetLabel(device_, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Transmit(device_, bytes, 4, bytes, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Transmit(device_, bytes, 4, nullptr, &value), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_WaitForDevEvent(name, nullptr, &value), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_WaitForDevEvent(name, &value, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_WaitForDevEvent(nullptr, &value, &value), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DevAuth(device_, nullptr, 16), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ChangeDevAuthKey(device_, nullptr, 16), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetPINInfo(app_, USER_TYPE, nullptr, &value, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetPINInfo(app_, USER_TYPE, &value, nullptr, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, pin, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, nullptr, &value), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ChangePIN(app_, USER_TYPE, pin, pin, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_UnblockPIN(app_, pin, nullptr, &value), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GenRandom(device_, nullptr, 8), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_EnumApplication(device_, nullptr, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_OpenApplication(device_, name, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(Arguments, UnknownAndWrongKindHandles) {
  void* unknown = &never_issued_;
  char pin[] = "1234";
  char label[] = "L";
  BYTE bytes[16] = {};
  ULONG value = 0;
  DEVINFO info;
  // A device handle given as an application, an application given as a device, and an address
  // that was never issued.
  for (void* handle : {unknown, static_cast<void*>(app_)}) {
    EXPECT_EQ(SKF_DisConnectDev(handle), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GetDevInfo(handle, &info), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_SetLabel(handle, label), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GenRandom(handle, bytes, 8), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DevAuth(handle, bytes, 16), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ChangeDevAuthKey(handle, bytes, 16), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_Transmit(handle, bytes, 4, bytes, &value), SAR_INVALIDPARAMERR);
    // LockDev and UnlockDev return SAR_OK for a handle that is not a device; only a null handle is
    // refused, as checked after the loops.
    EXPECT_EQ(SKF_LockDev(handle, 10), SAR_OK) << "an unknown handle does nothing";
    EXPECT_EQ(SKF_UnlockDev(handle), SAR_OK);
  }
  // The second loop passes an unknown address and a device where an application is expected.
  for (void* handle : {unknown, static_cast<void*>(device_)}) {
    EXPECT_EQ(SKF_VerifyPIN(handle, USER_TYPE, pin, &value), SAR_INVALIDPARAMERR);
    // ChangePIN and UnblockPIN answer SAR_INVALIDHANDLEERR for the same handles for which
    // VerifyPIN, GetPINInfo, ClearSecureState and CloseApplication answer SAR_INVALIDPARAMERR; the
    // test holds each function to its own code.
    EXPECT_EQ(SKF_ChangePIN(handle, USER_TYPE, pin, pin, &value), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_UnblockPIN(handle, pin, pin, &value), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_GetPINInfo(handle, USER_TYPE, &value, &value, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ClearSecureState(handle), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CloseApplication(handle), SAR_INVALIDPARAMERR);
  }
  EXPECT_EQ(SKF_LockDev(nullptr, 10), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_UnlockDev(nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(Arguments, ValuesOutOfRange) {
  ULONG value = 0;
  char short_pin[] = "123";
  char good_pin[] = "1234";
  // A PIN type of 2 is outside the accepted range, while USER_TYPE passes with the same arguments.
  EXPECT_EQ(SKF_VerifyPIN(app_, 2, good_pin, &value), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetPINInfo(app_, 2, &value, &value, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ChangePIN(app_, 2, good_pin, good_pin, &value), SAR_INVALIDPARAMERR);
  // The length check comes before the lookup.
  EXPECT_EQ(SKF_VerifyPIN(&never_issued_, USER_TYPE, short_pin, &value), SAR_PIN_LEN_RANGE);

  // A 256-character device name is refused, and so is an empty one.
  std::string long_name(256, 'N');
  DEVHANDLE device = nullptr;
  EXPECT_EQ(SKF_ConnectDev(&long_name[0], &device), SAR_INVALIDPARAMERR);
  char empty[] = "";
  EXPECT_EQ(SKF_ConnectDev(empty, &device), SAR_INVALIDPARAMERR);
  HAPPLICATION app = nullptr;
  // A 32-character application name is refused, and so is an empty one.
  std::string long_app(32, 'A');
  EXPECT_EQ(SKF_OpenApplication(device_, &long_app[0], &app), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_OpenApplication(device_, empty, &app), SAR_INVALIDPARAMERR);
  // A session that is not open cannot list applications or authenticate.
  BYTE auth[16] = {};
  EXPECT_EQ(SKF_EnumApplication(device_, nullptr, &value), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DevAuth(device_, auth, 16), SAR_INVALIDPARAMERR);
}

// Cancelling when no thread is waiting for a device event still returns SAR_OK.
TEST(CancelWait, WithoutAWaiterIsHarmless) { EXPECT_EQ(SKF_CancelWaitForDevEvent(), SAR_OK); }

}  // namespace
