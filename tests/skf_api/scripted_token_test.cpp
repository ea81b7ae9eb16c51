// The exported functions against a scripted token: the exact commands they send, how they read
// the answers, and what they return for the token's status words. Runs on Linux and under Wine.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "pin_crypto.h"
#include "scripted_platform.h"
#include "scripted_token.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "sm4.h"

namespace {

using namespace skftest;
using scripted::Bytes;

// Drives the exported functions through the ScriptedToken fixture: each test queues the token's
// answers with Answer (a payload and a status word, used in order), makes a call, then checks the
// commands Sent reports, with DataOf giving a command's data field. Mark moves the point Sent
// counts from, so a check after it covers only later commands. Connect and OpenApp give the device
// and application handles before the command under test. The later tests reach into the port
// directly to queue raw frames, add discovered devices and queue device notifications, and restart
// the fixture with Forget and SetUp.
TEST_F(ScriptedToken, EnumDevListsTheSerialAndEstimatesWithoutReading) {
  ULONG size = 0;
  // A null list asks only for the size, and the estimate is fixed rather than read from the token.
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 34u) << "32 x 1 + 2, without any command";
  EXPECT_TRUE(Sent().empty());

  // A real list takes the serial from the device information record, so one answer is queued for
  // each call that fills a list.
  Answer(DevInfoRecord(2048), 0x9000);
  char list[64];
  size = 3;
  // Room for 3 bytes is too little: the call fails and writes the exact size needed, the serial's
  // length plus the two NULs that close the list.
  EXPECT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, std::strlen(kSerial) + 2);
  Answer(DevInfoRecord(2048), 0x9000);
  size = sizeof(list);
  ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
  // The list is the serial followed by an empty name, which gives the two NULs at its end.
  EXPECT_EQ(std::string(list, size), std::string(kSerial) + std::string(2, '\0'));
}

TEST_F(ScriptedToken, ConnectNamesAnUnlistedTokenAndProbesIt) {
  DEVHANDLE device = Connect();
  ASSERT_NE(device, nullptr);
  DEVHANDLE missing = nullptr;
  // A serial the enumeration never listed is reported as removed, and the output handle stays
  // null.
  EXPECT_EQ(SKF_ConnectDev(const_cast<char*>("NO-SUCH-TOKEN"), &missing), SAR_DEVICE_REMOVED);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(ScriptedToken, DevInfoFieldsAndBufferSizes) {
  DEVHANDLE device = Connect();
  Answer(DevInfoRecord(2048), 0x9000);
  DEVINFO info;
  // Filling the structure with 0x77 first shows that every checked field, Reserved included, is
  // written by the call rather than left over.
  std::memset(&info, 0x77, sizeof(info));
  ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
  EXPECT_EQ(info.Version.major, 2);
  EXPECT_EQ(info.Version.minor, 1);
  EXPECT_STREQ(info.Manufacturer, "Maker");
  EXPECT_STREQ(info.Issuer, "Issuer");
  EXPECT_STREQ(info.Label, "Label");
  EXPECT_STREQ(info.SerialNumber, kSerial);
  EXPECT_EQ(info.HWVersion.major, 3);
  EXPECT_EQ(info.FirmwareVersion.minor, 6);
  EXPECT_EQ(ULONG{info.AlgSymCap}, 0x01000010u);
  EXPECT_EQ(ULONG{info.AlgAsymCap}, 0x11u);
  EXPECT_EQ(ULONG{info.FreeSpace}, 0x15u);
  // Both buffer sizes come from the 2048 given to DevInfoRecord less a fixed overhead: 2048 − 32 =
  // 2016 for plain data and 2048 − 101 = 1947 for ECC data.
  EXPECT_EQ(ULONG{info.MaxBufferSize}, 2048u - 32u);
  EXPECT_EQ(ULONG{info.MaxECCBufferSize}, 2048u - 101u);
  for (BYTE b : info.Reserved) EXPECT_EQ(b, 0);
  // The offsets pin the structure's packed layout, so any change in field alignment fails here.
  EXPECT_EQ(offsetof(DEVINFO, SerialNumber), 162u);
  EXPECT_EQ(offsetof(DEVINFO, AlgSymCap), 198u);
  EXPECT_EQ(offsetof(DEVINFO, MaxECCBufferSize), 222u);
  EXPECT_EQ(offsetof(DEVINFO, Reserved), 230u);
}

TEST_F(ScriptedToken, GenRandomAsksInChunksOf1024) {
  DEVHANDLE device = Connect();
  // The 2500 bytes are asked for in pieces of at most 1024, as 1024 + 1024 + 452, so three answers
  // are queued.
  Answer(Bytes(1024, 0xA1), 0x9000);
  Answer(Bytes(1024, 0xA2), 0x9000);
  Answer(Bytes(452, 0xA3), 0x9000);
  Bytes random(2500, 0);
  ASSERT_EQ(SKF_GenRandom(device, random.data(), 2500), SAR_OK);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  // The last three bytes are an extended length: 00 04 00 asks for 0x0400 = 1024 bytes, and 00 01
  // C4 in the third command asks for 0x01C4 = 452.
  EXPECT_EQ(sent[0], (Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x04, 0x00}));
  EXPECT_EQ(sent[1], (Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x04, 0x00}));
  EXPECT_EQ(sent[2], (Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x01, 0xC4}));
  EXPECT_EQ(random[0], 0xA1);
  EXPECT_EQ(random[1024], 0xA2);
  EXPECT_EQ(random[2499], 0xA3);
}

TEST_F(ScriptedToken, ShortRandomAnswerIsAFailureAndLeavesTheBufferAlone) {
  DEVHANDLE device = Connect();
  Answer(Bytes(1024, 0xA1), 0x9000);
  Answer(Bytes(100, 0xA2), 0x9000);  // asked for 1024
  Bytes random(2048, 0x5A);
  // The second answer has only 100 of the 1024 bytes asked, so the call fails, and the buffer
  // keeps its 0x5A fill even where the good first piece would have gone.
  const ULONG result = SKF_GenRandom(device, random.data(), 2048);
  EXPECT_NE(result, SAR_OK);
  EXPECT_EQ(random, Bytes(2048, 0x5A));
}

// The token says 0x9000 but its answer has the wrong length: the call fails with SAR_FAIL, never
// with SAR_OK nor with the success status word as its result.
TEST_F(ScriptedToken, UnusableAnswerWithTheSuccessWordIsAFailure) {
  DEVHANDLE device = Connect();
  HAPPLICATION app = OpenApp(device);
  Bytes random(16, 0x5A);
  DEVINFO info;
  ULONG max_tries = 0, left = 0;
  ULONG retries = 99;
  // Each answer has the wrong length: 15 random bytes for 16 asked, an over-long 289-byte record,
  // 2 bytes of PIN information and 7 bytes for the 8-byte challenge.
  struct Case {
    const char* what;
    std::vector<Bytes> answers;  // each answered with 0x9000
    std::function<ULONG()> call;
  } cases[] = {
      {"random of the wrong length", {Bytes(15, 1)}, [&] { return SKF_GenRandom(device, random.data(), 16); }},
      {"over-long device information", {Bytes(289, 2)}, [&] { return SKF_GetDevInfo(device, &info); }},
      {"short PIN information", {Bytes(2, 3)},
       [&] { return SKF_GetPINInfo(app, USER_TYPE, &max_tries, &left, nullptr); }},
      {"short PIN challenge", {Bytes(7, 4)},
       [&] { return SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("1234"), &retries); }},
  };
  for (const Case& c : cases) {
    for (const Bytes& answer : c.answers) Answer(answer, 0x9000);
    EXPECT_EQ(c.call(), SAR_FAIL) << c.what;
  }
}

TEST_F(ScriptedToken, TokenStatusWordComesBackUnchanged) {
  DEVHANDLE device = Connect();
  // Any other status word becomes the result as it stands, widened to ULONG: 0x6A82 gives
  // 0x00006A82.
  Answer({}, 0x6A82);
  EXPECT_EQ(SKF_SetLabel(device, const_cast<char*>("x")), 0x00006A82u);
}

TEST_F(ScriptedToken, LabelOf31BytesIsSentAndOf32Refused) {
  DEVHANDLE device = Connect();
  const std::string label31(31, 'L');
  Answer({}, 0x9000);
  // 31 bytes is the longest label that is sent, and the data field carries exactly its bytes with
  // no closing NUL.
  EXPECT_EQ(SKF_SetLabel(device, const_cast<char*>(label31.c_str())), SAR_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DataOf(Sent()[0]), Bytes(31, 'L'));
  Mark();
  const std::string label32(32, 'L');
  // 32 bytes is refused before any command, so nothing has been sent since Mark.
  EXPECT_EQ(SKF_SetLabel(device, const_cast<char*>(label32.c_str())), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedToken, DevAuthResults) {
  DEVHANDLE device = Connect();
  BYTE auth[16] = {1};
  // The tries left, 2, are taken from the last digit of 0x63C2 and come back as the result.
  Answer({}, 0x63C2);
  EXPECT_EQ(SKF_DevAuth(device, auth, 16), 2u) << "tries left";
  // With no tries left, a result of 0 would equal SAR_OK, so the status word itself is returned.
  Answer({}, 0x63C0);
  const ULONG exhausted = SKF_DevAuth(device, auth, 16);
  EXPECT_EQ(exhausted, 0x000063C0u) << "no tries left is a failure, not SAR_OK";
  BYTE key[20] = {0};
  // The failed authentications leave the device unauthenticated, so changing the key is refused.
  EXPECT_EQ(SKF_ChangeDevAuthKey(device, key, 16), SAR_USER_NOT_LOGGED_IN);
  Mark();
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_DevAuth(device, auth, 16), SAR_OK);
  EXPECT_EQ(Sent().size(), 1u);
  // The 16 bytes of authentication data form the command's data field unchanged.
  EXPECT_EQ(DataOf(Sent()[0]), Bytes(auth, auth + 16));
}

TEST_F(ScriptedToken, ChangeDevAuthKeySendsSixteenBytes) {
  DEVHANDLE device = Connect();
  BYTE auth[16] = {};
  Answer({}, 0x9000);
  // Authenticating first is what lets ChangeDevAuthKey run; the previous test shows it refused
  // otherwise.
  ASSERT_EQ(SKF_DevAuth(device, auth, 16), SAR_OK);
  BYTE key[20];
  for (int i = 0; i < 20; ++i) key[i] = static_cast<BYTE>(i + 1);
  // The key always goes out as 16 bytes: a 20-byte key is cut to its first 16, and an 8-byte key
  // is followed by 8 zero bytes.
  struct Case {
    ULONG length;
    Bytes sent;
  } cases[] = {
      {20, Bytes(key, key + 16)},
      {8, Concat(Bytes(key, key + 8), Bytes(8, 0))},
  };
  for (const Case& c : cases) {
    Mark();
    Answer({}, 0x9000);
    EXPECT_EQ(SKF_ChangeDevAuthKey(device, key, c.length), SAR_OK);
    ASSERT_EQ(Sent().size(), 1u);
    // The class byte here is 0x84, while the random and PIN-verify commands use 0x80.
    EXPECT_EQ(Sent()[0][0], 0x84);
    EXPECT_EQ(DataOf(Sent()[0]), c.sent) << c.length << "-byte key";
  }
  Mark();
  Answer({}, 0x63C0);
  // A failure word from the token also comes back unchanged from the key change.
  EXPECT_EQ(SKF_ChangeDevAuthKey(device, key, 16), 0x000063C0u);
}

TEST_F(ScriptedToken, VerifyPinSendsTheChallengeUnderThePinKey) {
  DEVHANDLE device = Connect();
  HAPPLICATION app = OpenApp(device);
  const Bytes challenge = {1, 2, 3, 4, 5, 6, 7, 8};
  // Two answers are queued: the 8-byte challenge for the random request, then success for the
  // verification.
  Answer(challenge, 0x9000);
  Answer({}, 0x9000);
  ULONG retries = 99;
  ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("1234"), &retries), SAR_OK);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The first command asks the token for 8 random bytes, which become the challenge.
  EXPECT_EQ(sent[0], (Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08}));
  EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 4), (Bytes{0x80, 0x18, 0x00, 0x01}));
  const Bytes data = DataOf(sent[1]);
  // The 18 bytes are the two-byte application id followed by one 16-byte SM4 block.
  ASSERT_EQ(data.size(), 18u);
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[1], 0x2A) << "the application id from the open answer";
  std::uint8_t key[vel::kPinKeySize];
  // The key depends on the PIN alone, so the test can rebuild it and decrypt the block.
  vel::DerivePinKey("1234", key);
  Bytes block(data.begin() + 2, data.end());
  vel::Sm4(key).Decrypt(block.data(), block.data());
  // The decrypted block holds the challenge length 8, then the challenge, then 0x80 and zeros to
  // fill 16 bytes.
  EXPECT_EQ(block, (Bytes{8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0, 0, 0, 0, 0}));
  // A good verification sets pinVerified, and the next test checks that each failure leaves it at
  // 0.
  EXPECT_EQ(vel::FindApplication(app, nullptr)->pinVerified, 1u);
}

TEST_F(ScriptedToken, PinStatusWords) {
  DEVHANDLE device = Connect();
  HAPPLICATION app = OpenApp(device);
  // Each case answers the challenge and then the verification with sw; a retries value of 99 marks
  // that the call must not write it.
  struct Case {
    std::uint16_t sw;
    ULONG result;
    ULONG retries;  // 99: not written
  } cases[] = {
      {0x63C2, SAR_PIN_INCORRECT, 2},
      {0x63C0, SAR_PIN_LOCKED, 0},
      {0x6983, SAR_PIN_LOCKED, 99},
      {0x6A88, 0x00006A88u, 99},
      {0x0000, SAR_FAIL, 99},  // a failed command never reads as SAR_OK
  };
  for (const Case& c : cases) {
    Answer(Bytes(8, 0x11), 0x9000);
    Answer({}, c.sw);
    ULONG retries = 99;
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("1234"), &retries), c.result) << std::hex << c.sw;
    EXPECT_EQ(retries, c.retries) << std::hex << c.sw;
    EXPECT_EQ(vel::FindApplication(app, nullptr)->pinVerified, 0u) << std::hex << c.sw;
  }
}

TEST_F(ScriptedToken, ChangePinSendsABlockAndAMacUnderTheOldPin) {
  DEVHANDLE device = Connect();
  HAPPLICATION app = OpenApp(device);
  const Bytes second_challenge = {9, 9, 9, 9, 9, 9, 9, 9};
  // Four commands are answered: two challenge requests, each followed by a command, and the last
  // of these is the change.
  Answer(Bytes(8, 1), 0x9000);
  Answer({}, 0x9000);
  Answer(second_challenge, 0x9000);
  Answer({}, 0x9000);
  ULONG retries = 0;
  ASSERT_EQ(SKF_ChangePIN(app, USER_TYPE, const_cast<char*>("1234"), const_cast<char*>("654321"), &retries), SAR_OK);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  const Bytes& change = sent[3];
  EXPECT_EQ(Bytes(change.begin(), change.begin() + 4), (Bytes{0x84, 0x16, 0x00, 0x01}));
  const Bytes data = DataOf(change);
  // The data is the two-byte application id, one 16-byte block, then 4 MAC bytes.
  ASSERT_EQ(data.size(), 22u) << "AppID, one 16-byte block, 4-byte MAC";
  std::uint8_t key[vel::kPinKeySize];
  vel::DerivePinKey("1234", key);
  std::uint8_t mac[vel::kSmMacSize];
  // The MAC is rebuilt over the 0x84 16 00 01 header and the first 18 data bytes, keyed by the old
  // PIN and the second challenge; only its first 4 bytes are compared.
  vel::SecureMessagingMac(key, second_challenge.data(), 0x84, 0x16, 0x00, 0x01, data.data(), 18, mac);
  EXPECT_EQ(Bytes(data.begin() + 18, data.end()), Bytes(mac, mac + 4)) << "MAC under the second challenge";
}

TEST_F(ScriptedToken, OverlongPinsAreRefusedBeforeAnyCommand) {
  DEVHANDLE device = Connect();
  HAPPLICATION app = OpenApp(device);
  // Lengths 17 and 3 are out of range; each pair puts the 17-character PIN in one position or the
  // other, and no command reaches the token.
  char seventeen[] = "12345678901234567";
  char sixteen[] = "1234567890123456";
  char three[] = "123";
  ULONG retries = 0;
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, seventeen, &retries), SAR_PIN_LEN_RANGE);
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, three, &retries), SAR_PIN_LEN_RANGE);
  EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, sixteen, seventeen, &retries), SAR_PIN_LEN_RANGE);
  EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, seventeen, sixteen, &retries), SAR_PIN_LEN_RANGE);
  EXPECT_EQ(SKF_UnblockPIN(app, sixteen, seventeen, &retries), SAR_PIN_LEN_RANGE);
  EXPECT_EQ(SKF_UnblockPIN(app, seventeen, sixteen, &retries), SAR_PIN_LEN_RANGE);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedToken, EnumApplicationFollowsTheContinuation) {
  DEVHANDLE device = Connect();
  const Bytes a = {'A', 'P', 'P', '1', 0};
  const Bytes b = {'A', 'P', 'P', '2', 0};
  const Bytes c = {'A', 'P', 'P', '3', 0, 0};
  // An answer with 0x6A9E is followed by one more command, and the answer with 0x9000 ends the
  // list, so three commands go out.
  Answer(a, 0x6A9E);
  Answer(b, 0x6A9E);
  Answer(c, 0x9000);
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumApplication(device, nullptr, &size), SAR_OK);
  // The size is the sum of the pieces, 5 + 5 + 6 = 16, with the last piece carrying the list's
  // closing NUL.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(Sent().size(), 3u);
  Answer(a, 0x6A9E);
  Answer(b, 0x6A9E);
  Answer(c, 0x9000);
  char list[32];
  size = sizeof(list);
  ASSERT_EQ(SKF_EnumApplication(device, list, &size), SAR_OK);
  // The filled list is the three pieces joined in the order they arrived.
  EXPECT_EQ(Bytes(list, list + size), Concat(Concat(a, b), c));
}

TEST_F(ScriptedToken, TwoOpensOfOneApplicationAreIndependent) {
  DEVHANDLE device = Connect();
  HAPPLICATION first = OpenApp(device);
  HAPPLICATION second = OpenApp(device);
  // Each open of the same application gives its own handle.
  ASSERT_NE(first, second);
  Answer({}, 0x6A82);
  // A failed close reports the token's word and keeps the handle, so a second close still works.
  EXPECT_EQ(SKF_CloseApplication(first), 0x00006A82u);
  EXPECT_NE(vel::FindApplication(first, nullptr), nullptr) << "a failed close keeps the object";
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_CloseApplication(first), SAR_OK);
  // The close sends the application id 0x002A taken from the open answer.
  EXPECT_EQ(DataOf(Sent().back()), (Bytes{0x00, 0x2A}));
  EXPECT_EQ(SKF_CloseApplication(first), SAR_INVALIDPARAMERR) << "already released";
  Answer({}, 0x9000);
  // The second handle still works after the first is released.
  EXPECT_EQ(SKF_ClearSecureState(second), SAR_OK);
}

TEST_F(ScriptedToken, DisconnectInvalidatesEverythingBeneath) {
  DEVHANDLE device = Connect();
  HAPPLICATION app = OpenApp(device);
  // The disconnect also releases the application handle, so its calls fail on the handle without
  // sending anything.
  ASSERT_EQ(SKF_DisConnectDev(device), SAR_OK);
  ULONG retries = 0;
  ULONG max_tries = 0;
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("1234"), &retries), SAR_INVALIDPARAMERR);
  // ChangePIN reports the released handle as SAR_INVALIDHANDLEERR, while the other calls give
  // SAR_INVALIDPARAMERR.
  EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, const_cast<char*>("1234"), const_cast<char*>("1234"), &retries),
            SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max_tries, &retries, nullptr), SAR_INVALIDPARAMERR);
  // A second disconnect finds the device handle already gone.
  EXPECT_EQ(SKF_DisConnectDev(device), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace

namespace {

// A raw command must fit one frame (65535 bytes); the answer buffer is never sized beyond what a
// frame can bring back, whatever length the caller claims.
TEST_F(ScriptedToken, TransmitSizesAreBoundedByTheFrame) {
  DEVHANDLE device = Connect();
  Bytes command(65536, 0x80);
  BYTE answer[64];
  ULONG answer_length = sizeof(answer);
  // Both 65536 and 0xFFFFFFFF are more than one frame can carry.
  EXPECT_EQ(SKF_Transmit(device, command.data(), 65536, answer, &answer_length), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Transmit(device, command.data(), 0xFFFFFFFFu, answer, &answer_length), SAR_INVALIDPARAMERR);
  // Either nothing was recorded or only what came before mark_, so neither refused call reached
  // the port.
  EXPECT_TRUE(port_->calls.empty() || port_->calls.size() == mark_) << "refused before anything was sent";

  port_->answers.push_back({vel::platform::kPassThroughOk, scripted::Frame({0x01, 0x90, 0x00})});
  answer_length = 0xFFFFFFFFu;  // a caller that claims more room than any frame needs
  ASSERT_EQ(SKF_Transmit(device, command.data(), 65535, answer, &answer_length), SAR_OK);
  // The whole frame, 01 90 00, comes back as the answer, so the length is 3.
  EXPECT_EQ(answer_length, 3u);
  ASSERT_GE(port_->calls.size(), 2u);
  // The largest command goes out as 65538 bytes, 3 more than the command, and the answer room
  // asked for is the same 65538 rather than the caller's claimed length.
  EXPECT_EQ(port_->calls[port_->calls.size() - 2].data_out.size(), 65535u + 3u);
  EXPECT_EQ(port_->calls.back().length, 65535u + 3u) << "the answer's room is one frame at most";
}

// Whatever escapes an export's body becomes a defined result instead of ending the process.
// A wait reports the change its rescan found, whatever kind of notification woke it: a removal
// notification read after the token came back (or an arrival read after one went) must not be
// taken as "nothing happened", since the next rescan no longer sees that change.
TEST_F(ScriptedToken, WaitReportsTheChangeItsRescanFound) {
  constexpr char kSecondPath[] = "/dev/sg-second";
  constexpr char kSecondSerial[] = "SECOND000000002";
  // Each case names the waking notification, whether a second token arrives or the first leaves,
  // and the expected event, 1 for an arrival and 2 for a removal.
  struct Case {
    const char* what;
    int wake_up;
    bool second_arrives;  // else the first token goes away
    ULONG event;
    std::string names;
  };
  const Case cases[] = {
      {"arrival found on a removal notification", vel::platform::kEventRemoval, true, 1,
       std::string(kSecondSerial) + std::string(2, '\0')},
      {"removal found on an arrival notification", vel::platform::kEventArrival, false, 2,
       std::string(kSerial) + std::string(2, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forget then SetUp restart the fixture, because the previous case changed the discovered
    // devices.
    Forget();
    SetUp();
    Answer(DevInfoRecord(2048), 0x9000);  // the list is filled first: the token is named
    char list[64];
    ULONG size = sizeof(list);
    // This enumeration sets the list that the wait's rescan is compared against.
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);

    if (c.second_arrives) {
      // The second token gets a new SCSI path, an inquiry answer that identifies a token, and one
      // queued frame holding its device information.
      vel::platform::DiscoveredDevice second{};
      std::strcpy(second.path, kSecondPath);
      second.type = vel::platform::kChannelScsi;
      scripted::Discovery().push_back(second);
      scripted::Port& port = scripted::PortAt(kSecondPath);
      port.inquiry = scripted::TokenInquiry();
      Bytes record = DevInfoRecord(2048);
      // Clearing the 32 bytes at offset 164 and copying the second serial there gives the record a
      // different serial, and the expected name list depends on it.
      std::memset(&record[164], 0, 32);
      std::memcpy(&record[164], kSecondSerial, std::strlen(kSecondSerial));
      port.answers.push_back({vel::platform::kPassThroughOk, scripted::Frame(Concat(record, Sw(0x9000)))});
    } else {
      // An empty discovery list makes the rescan lose the first token.
      scripted::Discovery().clear();
    }
    // The queued notification is of the opposite kind to the change the rescan finds.
    scripted::DeviceEvents().push_back(c.wake_up);

    char names[64];
    ULONG length = sizeof(names);
    ULONG event = 0;
    ASSERT_EQ(SKF_WaitForDevEvent(names, &length, &event), SAR_OK);
    EXPECT_EQ(event, c.event);
    // The names list the token that changed, closed by two NULs.
    EXPECT_EQ(std::string(names, length), c.names);
  }
}

// The last token goes and comes back between two waits: the next wait's first rescan finds it,
// and reports it as an arrival instead of taking it as the list it starts from.
TEST_F(ScriptedToken, TokenPluggedInAgainBetweenWaitsIsAnArrival) {
  Answer(DevInfoRecord(2048), 0x9000);
  char list[64];
  ULONG size = sizeof(list);
  ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);

  // With the token gone and a removal notification queued, the first wait reports event 2.
  scripted::Discovery().clear();
  scripted::DeviceEvents().push_back(vel::platform::kEventRemoval);
  char names[64];
  ULONG length = sizeof(names);
  ULONG event = 0;
  ASSERT_EQ(SKF_WaitForDevEvent(names, &length, &event), SAR_OK);
  EXPECT_EQ(event, 2u);

  constexpr char kAgainPath[] = "/dev/sg-again";
  // The token returns under another path with the same serial, and no notification is queued.
  vel::platform::DiscoveredDevice again{};
  std::strcpy(again.path, kAgainPath);
  again.type = vel::platform::kChannelScsi;
  scripted::Discovery().push_back(again);
  scripted::Port& port = scripted::PortAt(kAgainPath);
  port.inquiry = scripted::TokenInquiry();
  port.answers.push_back({vel::platform::kPassThroughOk, scripted::Frame(Concat(DevInfoRecord(2048), Sw(0x9000)))});

  length = sizeof(names);
  event = 0;
  ASSERT_EQ(SKF_WaitForDevEvent(names, &length, &event), SAR_OK) << "no notification is left to wait for";
  EXPECT_EQ(event, 1u);
  // The original serial is reported as an arrival, so the rescan treated it as new rather than as
  // the starting list.
  EXPECT_EQ(std::string(names, length), std::string(kSerial) + std::string(2, '\0'));
}

TEST(GuardedExport, ExceptionsBecomeSarFail) {
  // A standard exception and a thrown int both become SAR_FAIL, and a normal return passes
  // through.
  EXPECT_EQ(vel::GuardedExport([]() -> ULONG { throw std::bad_alloc(); }), SAR_FAIL);
  EXPECT_EQ(vel::GuardedExport([]() -> ULONG { throw 42; }), SAR_FAIL);
  EXPECT_EQ(vel::GuardedExport([]() -> ULONG { return SAR_OK; }), SAR_OK);
}

}  // namespace
