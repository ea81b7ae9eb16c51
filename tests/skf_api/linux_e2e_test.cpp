// The exported functions end to end: the shared library on the real Linux layer against the
// software token. Each suite runs under `softtoken run` with a fresh store (VEL_TEST_TOKENS lists
// its serials); tokens are provisioned as shipped: application "VelApp", both PINs "12345678",
// 10 tries, device key "1234567812345678".
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "skf.h"
#include "token_env.h"

namespace {

using Names = std::vector<std::string>;
char kApp[] = "VelApp";
char kDefaultPin[] = "12345678";

// Walks NUL-ended names until an empty name or until size, whichever comes first. For "AB\0C\0\0"
// with size 6 it takes "AB" at 0 and "C" at 3, then stops at the empty name at 5.
Names SplitList(const char* list, ULONG size) {
  Names names;
  for (ULONG pos = 0; pos < size && list[pos] != '\0';) {
    names.emplace_back(list + pos);
    pos += static_cast<ULONG>(names.back().size()) + 1;
  }
  return names;
}

// Gives the present devices as names. The result code is only a non-fatal expectation, so the
// caller's comparison of names still runs when it fails.
Names EnumDev() {
  char list[4096];
  ULONG size = sizeof(list);
  EXPECT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
  return SplitList(list, size);
}

DEVHANDLE Connect(const std::string& serial) {
  DEVHANDLE device = nullptr;
  EXPECT_EQ(SKF_ConnectDev(const_cast<char*>(serial.c_str()), &device), SAR_OK) << serial;
  return device;
}

HAPPLICATION OpenApp(DEVHANDLE device) {
  HAPPLICATION app = nullptr;
  EXPECT_EQ(SKF_OpenApplication(device, kApp, &app), SAR_OK);
  return app;
}

// Gives serial i from the suite's token list, or an empty string when the list is shorter, so a
// missing token shows up as a failed connect rather than an out-of-range read.
std::string Token(std::size_t i) {
  const Names serials = token_env::Serials();
  return i < serials.size() ? serials[i] : std::string();
}

// Devices: two tokens "SKFDEV000000001 SKFDEV000000002".
TEST(Devices, EnumerationEstimateAndList) {
  ULONG size = 0;
  // With no buffer the size comes back as an estimate of 32 bytes per token plus 2. For the two
  // tokens that is 66, more than the exact list needs.
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 32u * 2 + 2);
  char list[64];
  // A buffer declared as 5 bytes gets SAR_BUFFER_TOO_SMALL and the exact need back. That is two
  // 15-character serials of 16 bytes each with their ends, plus the list's end: 33.
  size = 5;
  EXPECT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * 16u + 1);
  Names names = EnumDev();
  // Sorted, because the listing's order is not what this test checks.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{Token(0), Token(1)}));
}

TEST(Devices, InfoLabelRandomAndState) {
  DEVHANDLE device = Connect(Token(0));
  ASSERT_NE(device, nullptr);
  DEVINFO info;
  ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
  EXPECT_EQ(std::string(info.SerialNumber, strnlen(info.SerialNumber, 32)), Token(0));
  // The buffer limits are fixed values below 2048: 2016 for general data and 1947 for ECC data.
  EXPECT_EQ(ULONG{info.MaxBufferSize}, 2048u - 32);
  EXPECT_EQ(ULONG{info.MaxECCBufferSize}, 2048u - 101);

  // A 31-character label, read back and compared over exactly those 31 bytes.
  const std::string label(31, 'Q');
  ASSERT_EQ(SKF_SetLabel(device, const_cast<char*>(label.c_str())), SAR_OK);
  ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
  EXPECT_EQ(std::string(info.Label, 31), label);

  // 2500 bytes is more than 2048, so the call must go on past 2048 bytes. A random fill leaves
  // about 450 of the last 452 bytes non-zero, so more than 400 shows the tail was written and not
  // left at its zero start.
  std::vector<BYTE> random(2500, 0);
  ASSERT_EQ(SKF_GenRandom(device, random.data(), 2500), SAR_OK);
  EXPECT_GT(std::count_if(random.begin() + 2048, random.end(), [](BYTE b) { return b != 0; }), 400)
      << "the last 452 bytes are filled too";

  // Preset to a value the call must overwrite, so an output left unwritten is caught.
  ULONG state = 99;
  EXPECT_EQ(SKF_GetDevState(const_cast<char*>(Token(0).c_str()), &state), SAR_OK);
  EXPECT_EQ(state, DEV_PRESENT_STATE);
  // An unknown serial is no error: the call succeeds and reports the device absent.
  EXPECT_EQ(SKF_GetDevState(const_cast<char*>("NOT-A-TOKEN"), &state), SAR_OK);
  EXPECT_EQ(state, DEV_ABSENT_STATE);
  ASSERT_EQ(SKF_DisConnectDev(device), SAR_OK);
  // Once disconnected, the handle is refused even for a command that needs no login.
  EXPECT_EQ(SKF_GenRandom(device, random.data(), 8), SAR_INVALIDPARAMERR);
}

TEST(Devices, DisconnectKeepsAnotherSessionOnTheSameToken) {
  DEVHANDLE first = Connect(Token(1));
  DEVHANDLE second = Connect(Token(1));
  // Each session opens its own application handle, so the effect of the disconnect can be checked
  // on each one separately.
  HAPPLICATION app = OpenApp(first);
  HAPPLICATION other_app = OpenApp(second);
  ASSERT_EQ(SKF_DisConnectDev(first), SAR_OK);
  ULONG max_tries = 0, left = 0;
  // The application opened through the disconnected session is gone with it, while the other
  // session's application and device commands keep working.
  EXPECT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max_tries, &left, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetPINInfo(other_app, USER_TYPE, &max_tries, &left, nullptr), SAR_OK);
  BYTE random[16];
  EXPECT_EQ(SKF_GenRandom(second, random, sizeof(random)), SAR_OK) << "the channel stays open for the other session";
  EXPECT_EQ(SKF_DisConnectDev(second), SAR_OK);
}

TEST(Devices, DeviceAuthenticationWithTheDeviceKey) {
  DEVHANDLE device = Connect(Token(0));
  BYTE key[16];
  std::memcpy(key, "1234567812345678", 16);
  // Before device authentication the key change is refused.
  EXPECT_EQ(SKF_ChangeDevAuthKey(device, key, 16), SAR_USER_NOT_LOGGED_IN);

  // Answers a fresh challenge. It takes 8 random bytes from the token, zero-fills them to one
  // 16-byte block and encrypts that with SM4-ECB under with_key, with padding off so exactly 16
  // bytes come out; out has room for 32 and is trimmed to 16.
  auto auth_data = [&](const BYTE* with_key) {
    BYTE block[16] = {};
    EXPECT_EQ(SKF_GenRandom(device, block, 8), SAR_OK);
    std::vector<BYTE> out(32);
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, with_key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
  };
  // Any key other than the device key makes SKF_DevAuth return the tries left as its result: 9 of
  // the shipped 10.
  BYTE wrong[16] = {};
  std::vector<BYTE> data = auth_data(wrong);
  EXPECT_EQ(SKF_DevAuth(device, data.data(), 16), 9u) << "tries left";
  data = auth_data(key);
  ASSERT_EQ(SKF_DevAuth(device, data.data(), 16), SAR_OK);
  // Once authenticated, the key change succeeds. It sets the same key, so the store keeps the
  // shipped device key.
  EXPECT_EQ(SKF_ChangeDevAuthKey(device, key, 16), SAR_OK);
  SKF_DisConnectDev(device);
}

// Pins: one token "SKFPIN000000001".
TEST(Pins, DefaultFlagWrongPinChangeAndVerify) {
  DEVHANDLE device = Connect(Token(0));
  char list[256];
  ULONG size = sizeof(list);
  ASSERT_EQ(SKF_EnumApplication(device, list, &size), SAR_OK);
  // The shipped token holds exactly one application.
  EXPECT_EQ(SplitList(list, size), (Names{"VelApp"}));
  HAPPLICATION app = OpenApp(device);

  ULONG max_tries = 0, left = 0;
  BOOL is_default = 0;
  ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max_tries, &left, &is_default), SAR_OK);
  EXPECT_EQ(max_tries, 10u);
  EXPECT_EQ(left, 10u);
  // The shipped PIN counts as a default PIN.
  EXPECT_EQ(is_default, 1);

  ULONG retries = 99;
  // A wrong PIN costs one try, 10 down to 9, and reports the count through retries.
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("87654321"), &retries), SAR_PIN_INCORRECT);
  EXPECT_EQ(retries, 9u);
  ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, kDefaultPin, &retries), SAR_OK);
  ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max_tries, &left, &is_default), SAR_OK);
  EXPECT_EQ(left, 10u) << "a right PIN restores the tries";

  // A 16-character new PIN. After the change the default flag drops to 0 and the old PIN no longer
  // verifies.
  char new_pin[] = "new-user-pin-16b";
  ASSERT_EQ(SKF_ChangePIN(app, USER_TYPE, kDefaultPin, new_pin, &retries), SAR_OK);
  ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max_tries, &left, &is_default), SAR_OK);
  EXPECT_EQ(is_default, 0);
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, kDefaultPin, &retries), SAR_PIN_INCORRECT);
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, new_pin, &retries), SAR_OK);
  EXPECT_EQ(SKF_ClearSecureState(app), SAR_OK);
  EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
  // A second close of the same handle is refused, because the first close ended it.
  EXPECT_EQ(SKF_CloseApplication(app), SAR_INVALIDPARAMERR);
  SKF_DisConnectDev(device);
}

TEST(Pins, LockOutAndUnblock) {
  DEVHANDLE device = Connect(Token(0));
  HAPPLICATION app = OpenApp(device);
  ULONG retries = 99;
  ULONG result = SAR_OK;
  // Ten wrong tries use up all 10. The tenth returns SAR_PIN_LOCKED with 0 left, and any further
  // try still reports locked.
  for (int i = 0; i < 10; ++i) result = SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("0000"), &retries);
  EXPECT_EQ(result, SAR_PIN_LOCKED);
  EXPECT_EQ(retries, 0u);
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("0000"), &retries), SAR_PIN_LOCKED) << "0x6983";

  char admin_wrong[] = "99999999";
  // Unblock checks the admin PIN, which is still the shipped one. A wrong one costs an admin try
  // (10 to 9); the right one sets the user PIN to "unblocked", which then verifies.
  EXPECT_EQ(SKF_UnblockPIN(app, admin_wrong, const_cast<char*>("unblocked"), &retries), SAR_PIN_INCORRECT);
  EXPECT_EQ(retries, 9u);
  ASSERT_EQ(SKF_UnblockPIN(app, kDefaultPin, const_cast<char*>("unblocked"), &retries), SAR_OK);
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("unblocked"), &retries), SAR_OK);
  SKF_DisConnectDev(device);
}

TEST(Pins, TwoThreadsAtOnce) {
  DEVHANDLE device = Connect(Token(0));
  std::atomic<int> undefined{0};
  // Each of the two threads runs 40 rounds on the one shared device handle and counts every result
  // other than SAR_OK. The PIN type value is (i + seed) % 2, so in each round the two threads ask
  // for different types.
  auto worker = [&](int seed) {
    for (int i = 0; i < 40; ++i) {
      BYTE random[32];
      DEVINFO info;
      ULONG size = 0;
      const ULONG results[] = {
          SKF_GenRandom(device, random, sizeof(random)),
          SKF_GetDevInfo(device, &info),
          SKF_EnumDev(TRUE, nullptr, &size),
      };
      for (ULONG r : results) undefined += r != SAR_OK;
      HAPPLICATION app = nullptr;
      if (SKF_OpenApplication(device, kApp, &app) == SAR_OK) {
        ULONG max_tries = 0, left = 0;
        undefined += SKF_GetPINInfo(app, (i + seed) % 2, &max_tries, &left, nullptr) != SAR_OK;
        undefined += SKF_CloseApplication(app) != SAR_OK;
      } else {
        ++undefined;
      }
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(undefined.load(), 0);
  SKF_DisConnectDev(device);
}

// Events: one token "SKFEVT000000001".
TEST(Events, RemovalArrivalAndCancel) {
  const std::string serial = Token(0);
  EnumDev();
  char names[256];
  ULONG size = sizeof(names);
  ULONG event = 0;
  // The pull comes 500 ms later, so the wait below is already blocked when the token goes. A
  // removal returns event 2 with the serial as the only name.
  std::thread pull([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    token_env::SoftToken("ctl pull " + serial);
  });
  ASSERT_EQ(SKF_WaitForDevEvent(names, &size, &event), SAR_OK);
  pull.join();
  EXPECT_EQ(event, 2u);
  EXPECT_EQ(SplitList(names, size), (Names{serial}));

  // The size is reset to the full buffer, because the first wait set it to the length of the list.
  size = sizeof(names);
  std::thread plug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    token_env::SoftToken("ctl plug " + serial);
  });
  ASSERT_EQ(SKF_WaitForDevEvent(names, &size, &event), SAR_OK);
  plug.join();
  // The plug-in comes back as event 1 with the same serial.
  EXPECT_EQ(event, 1u);
  EXPECT_EQ(SplitList(names, size), (Names{serial}));

  // The 77s are sentinels: a cancelled wait returns SAR_OK and writes neither output.
  size = 77;
  event = 77;
  std::thread cancel([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SKF_CancelWaitForDevEvent();
  });
  EXPECT_EQ(SKF_WaitForDevEvent(names, &size, &event), SAR_OK);
  cancel.join();
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(event, 77u);
}

TEST(Events, ConnectOfATokenNeverListedInThisProcess) {
  // Connects by serial alone, with no SKF_EnumDev call in this test.
  DEVHANDLE device = Connect(Token(0));
  EXPECT_NE(device, nullptr);
  SKF_DisConnectDev(device);
}

// LockDev: one token; the second process is this program run with --lock-child.
std::string g_self;

TEST(LockDev, TimeOutReturnsOkAndProcessesExcludeEachOther) {
  // The marker lives in the token store and is removed first, so a leftover file cannot satisfy
  // the check at 298.
  const std::string marker = std::string(std::getenv("SOFTTOKEN_STORE")) + "/lock-marker";
  std::remove(marker.c_str());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Puts the pipe's write end at fd 3, where LockChild writes its one byte once it holds the
    // lock.
    dup2(ready[1], 3);
    execl(g_self.c_str(), g_self.c_str(), "--lock-child", Token(0).c_str(), marker.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes its own write end. If the child then exits without writing, read returns 0
  // and the assertion fails instead of blocking forever.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child holds the device lock";
  close(ready[0]);

  DEVHANDLE device = Connect(Token(0));
  // A 100 ms wait while the child holds the lock still returns SAR_OK. The missing marker is what
  // shows this session did not get the lock.
  EXPECT_EQ(SKF_LockDev(device, 100), SAR_OK) << "a time-out is not an error";
  EXPECT_FALSE(std::ifstream(marker).good()) << "the child still holds the lock";
  // Waits with no time limit. The child writes the marker before it unlocks, so the marker exists
  // once this call returns.
  ASSERT_EQ(SKF_LockDev(device, 0xFFFFFFFF), SAR_OK);
  EXPECT_TRUE(std::ifstream(marker).good()) << "acquired only after the child released it";
  EXPECT_EQ(SKF_UnlockDev(device), SAR_OK);
  int status = 0;
  waitpid(child, &status, 0);
  // An exit of 0 means every step of LockChild succeeded; exits 1 to 3 name the step that failed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SKF_DisConnectDev(device);
}

// The child: lock the device, tell the parent (fd 3), hold it a while, leave the marker, unlock.
int LockChild(const char* serial, const char* marker) {
  DEVHANDLE device = nullptr;
  if (SKF_ConnectDev(const_cast<char*>(serial), &device) != SAR_OK) return 1;
  if (SKF_LockDev(device, 0xFFFFFFFF) != SAR_OK) return 2;
  if (write(3, "L", 1) != 1) return 3;
  close(3);
  // Holds the lock for 800 ms, well past the parent's 100 ms attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  std::ofstream(marker) << "released\n";
  SKF_UnlockDev(device);
  SKF_DisConnectDev(device);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = "/proc/self/exe";
  char resolved[4096];
  // readlink does not NUL-terminate, so only n bytes are taken. If it fails, g_self keeps
  // "/proc/self/exe", which in the forked child still names this program.
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
  if (n > 0) g_self.assign(resolved, static_cast<std::size_t>(n));
  // The child mode is checked before gtest starts, so the child runs no tests.
  if (argc == 4 && std::strcmp(argv[1], "--lock-child") == 0) return LockChild(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
