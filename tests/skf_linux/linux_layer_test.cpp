// The real Linux layer (libudev discovery, SG_IO and termios channel, udev watcher) against the
// software token on emulated devices. Each suite runs under `softtoken run` with the store and
// options its CTest entry gives; VEL_TEST_TOKENS lists the serials.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd_device.h"
#include "device_access.h"
#include "device_channel.h"
#include "device_names.h"
#include "platform.h"
#include "status_words.h"
#include "token_env.h"

namespace {

using Names = std::vector<std::string>;

// Names are read one at a time up to their NUL, and pos moves past that NUL; with list "A\0BC\0"
// and total 5 the loop reads "A" (pos becomes 2), then "BC" (pos becomes 5), then stops.
Names SplitNames(const char* list, std::int32_t total) {
  Names names;
  for (std::int32_t pos = 0; pos < total;) {
    const std::string name(list + pos);
    names.push_back(name);
    pos += static_cast<std::int32_t>(name.size()) + 1;
  }
  return names;
}

// Discovers, names and opens every token, as device enumeration does.
Names EnumerateTokens() {
  // Devices are refreshed and then purged before any name is collected, so the names come from the
  // list as it stands after this rescan.
  vel::CdeviceAccess& access = vel::DeviceAccess();
  access.RefreshDevices(vel::kDeviceFilter);
  access.PurgeDevices();
  char list[4096];
  std::int32_t total = 0;
  // Only names that match DEV_NEW are collected; total receives the number of bytes written into
  // list, which SplitNames walks.
  vel::CollectDeviceNames(list, sizeof(list), &total, vel::DEV_NEW);
  return SplitNames(list, total);
}

vel::CdeviceBase* OpenToken(const std::string& serial) {
  vel::CdeviceBase* channel = nullptr;
  // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
  // void; a failed open returns the nullptr it started with, and callers assert on that.
  EXPECT_EQ(vel::OpenByNameWithRescan(serial.c_str(), &channel), vel::kOpenOk) << serial;
  return channel;
}

int GetDevInfo(vel::CdeviceBase* channel, std::int32_t* sw, std::string* serial = nullptr) {
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GetDevInfo());
  const int result = vel::DeviceAccess().TransmitApdu(channel, capdu.get(), sw);
  // serial is filled only after a successful exchange; on any other result it is left as it was.
  if (serial != nullptr && result == vel::kTransmitOk) {
    std::int32_t length = 0;
    const std::uint8_t* data = capdu->ResponseData(&length);
    serial->clear();
    // The serial field sits at bytes 164 to 195 of the answer, so at least 196 bytes (164 + 32)
    // are needed; strnlen stops at the first NUL or after 32 bytes, so a field with no NUL still
    // gives a 32-character serial.
    if (length >= 196) serial->assign(reinterpret_cast<const char*>(data) + 164, strnlen(reinterpret_cast<const char*>(data) + 164, 32));
  }
  return result;
}

class UnderToken : public ::testing::Test {
 protected:
  void SetUp() override {
    // The suites need the control variable that `softtoken run` sets; without it every test
    // derived from this fixture is skipped rather than failed.
    if (!token_env::UnderSoftToken()) GTEST_SKIP() << "needs `softtoken run`";
    serials_ = token_env::Serials();
  }
  Names serials_;
};

// --- two tokens among decoys -------------------------------------------------------------------

using Discovery = UnderToken;

TEST_F(Discovery, FindsOnlyTheMakersTokensAndNamesThemBySerial) {
  vel::platform::DiscoveredDevice found[vel::platform::kMaxDiscovered];
  // The emulated vendor identification is "XOLP" in upper case; the match ignores case.
  const int count = vel::platform::DiscoverDevices("ven_xolp", found);
  // Only the emulated vendor's tokens count, so the count must equal the number of serials the
  // store was made with.
  ASSERT_EQ(count, static_cast<int>(serials_.size())) << "decoys of other vendors are not tokens";
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(found[i].type, vel::platform::kChannelScsi);
    // rfind with position 0 checks that the path starts with "/dev/sg", the SCSI generic nodes the
    // SG_IO channel uses.
    EXPECT_EQ(std::string(found[i].path).rfind("/dev/sg", 0), 0u) << found[i].path;
  }
  EXPECT_EQ(vel::platform::DiscoverDevices("ven_acme", found), 1) << "the decoy vendor is there";
  // Enumeration must give the serials in the same order the store created them.
  EXPECT_EQ(EnumerateTokens(), serials_);
}

TEST_F(Discovery, ExchangesWithEachToken) {
  EnumerateTokens();
  for (const std::string& serial : serials_) {
    vel::CdeviceBase* channel = OpenToken(serial);
    ASSERT_NE(channel, nullptr);
    std::int32_t sw = 0;
    std::string reported;
    ASSERT_EQ(GetDevInfo(channel, &sw, &reported), vel::kTransmitOk);
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(reported, serial);
    std::uint8_t random[1024];
    // 1024 random bytes in one call; the status word is then read from the global g_lastSW, not
    // from a return value.
    EXPECT_EQ(vel::GetRandom(channel, random, 1024), vel::kOpDone);
    EXPECT_EQ(vel::g_lastSW, 0x9000);
  }
}

TEST_F(Discovery, PulledTokenIsMarkedRemovedAndComesBack) {
  // The second token is pulled so that the first one stays present during the rescan.
  ASSERT_GE(serials_.size(), 2u);
  EnumerateTokens();
  const std::string pulled = serials_[1];
  vel::CdeviceBase* before = nullptr;
  ASSERT_EQ(vel::DeviceAccess().GetByName(pulled.c_str(), &before), 0);
  // The path is kept so that, after replugging, the test can tell whether the same channel object
  // came back.
  const std::string path = before->Path();

  ASSERT_EQ(token_env::SoftToken("ctl pull " + pulled), 0);
  int removed = 0, added = 0;
  vel::DeviceAccess().RescanDevices(&removed, &added, vel::kDeviceFilter);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(before->State(), vel::DEV_REMOVED);

  ASSERT_EQ(token_env::SoftToken("ctl plug " + pulled), 0);
  vel::DeviceAccess().RescanDevices(&removed, &added, vel::kDeviceFilter);
  // The old channel is expected to be present again only when its path is unchanged and nothing
  // new was added; otherwise the token may be a different channel, and only reopening by name is
  // checked.
  if (path == before->Path() && added == 0) {
    EXPECT_EQ(before->State(), vel::DEV_PRESENT) << "no purge ran: the same channel is present again";
  }
  vel::CdeviceBase* after = OpenToken(pulled);
  ASSERT_NE(after, nullptr);
  std::int32_t sw = 0;
  EXPECT_EQ(GetDevInfo(after, &sw), vel::kTransmitOk);
  EXPECT_EQ(sw, 0x9000);
}

// --- injected faults ---------------------------------------------------------------------------

class Faults : public UnderToken {
 protected:
  void SetUp() override {
    UnderToken::SetUp();
    // GTEST_SKIP in the base SetUp only returns from that function, so the derived setup must
    // check for the skip itself.
    if (IsSkipped()) return;
    EnumerateTokens();
    serial_ = serials_.at(0);
    channel_ = OpenToken(serial_);
    ASSERT_NE(channel_, nullptr);
  }
  void TearDown() override {
    // Faults are cleared even after a failed test, so a fault armed here cannot reach the next
    // test; an empty serial means setup never got that far.
    if (!serial_.empty()) token_env::SoftToken("ctl fault " + serial_ + " clear");
  }
  std::string serial_;
  vel::CdeviceBase* channel_ = nullptr;
};

TEST_F(Faults, LostOrMangledAnswersAreRetried) {
  // Each kind is armed for a single answer, and GetDevInfo must still succeed with the right
  // serial, so the transmit retries the exchange.
  for (const char* kind : {"drop", "garbage", "overlong"}) {
    ASSERT_EQ(token_env::SoftToken("ctl fault " + serial_ + " " + kind + " 1"), 0) << kind;
    std::int32_t sw = 0;
    std::string reported;
    EXPECT_EQ(GetDevInfo(channel_, &sw, &reported), vel::kTransmitOk) << kind;
    EXPECT_EQ(sw, 0x9000) << kind;
    EXPECT_EQ(reported, serial_) << kind;
  }
}

TEST_F(Faults, PersistentlyMangledAnswersExhaustTheAttempts) {
  // Five mangled answers in a row make the exchange fail; the call after it succeeds, so the fault
  // is used up by then.
  ASSERT_EQ(token_env::SoftToken("ctl fault " + serial_ + " garbage 5"), 0);
  std::int32_t sw = 0;
  EXPECT_EQ(GetDevInfo(channel_, &sw), vel::kTransmitAllAttemptsFailed);
  EXPECT_EQ(sw, vel::SW_NO_RESPONSE);
  EXPECT_NE(channel_->State(), vel::DEV_REMOVED) << "the token still answers INQUIRY";
  EXPECT_EQ(GetDevInfo(channel_, &sw), vel::kTransmitOk);
}

TEST_F(Faults, ShortAnswerIsABadResponse) {
  // A short answer is reported as a bad response at once rather than being treated like the
  // retried kinds above.
  ASSERT_EQ(token_env::SoftToken("ctl fault " + serial_ + " short 1"), 0);
  std::int32_t sw = 0;
  EXPECT_EQ(GetDevInfo(channel_, &sw), vel::kTransmitBadResponse);
  EXPECT_EQ(sw, vel::SW_BAD_RESPONSE);
}

TEST_F(Faults, SilentTokenIsProbedClosedAndMarkedRemoved) {
  // "dead" has no count, so the token stays silent until the fault is cleared.
  ASSERT_EQ(token_env::SoftToken("ctl fault " + serial_ + " dead"), 0);
  std::int32_t sw = 0;
  EXPECT_EQ(GetDevInfo(channel_, &sw), vel::kTransmitDeviceGone);
  EXPECT_EQ(sw, vel::SW_SEND_FAILED);
  EXPECT_EQ(channel_->State(), vel::DEV_REMOVED);
  // Once a channel is marked removed, later exchanges on it fail the same way.
  EXPECT_EQ(GetDevInfo(channel_, &sw), vel::kTransmitDeviceGone);
  EXPECT_EQ(sw, vel::SW_SEND_FAILED);

  // Once it answers again, discovery brings it back under its name.
  ASSERT_EQ(token_env::SoftToken("ctl fault " + serial_ + " clear"), 0);
  // Reopening with a rescan finds the token again under the same serial.
  vel::CdeviceBase* again = OpenToken(serial_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetDevInfo(again, &sw), vel::kTransmitOk);
  EXPECT_EQ(sw, 0x9000);
}

// --- more than 32 tokens -------------------------------------------------------------------------

using ManyTokens = UnderToken;

TEST_F(ManyTokens, OnlyTheFirstThirtyTwoBecomeChannels) {
  ASSERT_GT(serials_.size(), 32u);
  vel::platform::DiscoveredDevice found[vel::platform::kMaxDiscovered];
  // Discovery and refresh both stop at 32 even though the store holds more tokens.
  EXPECT_EQ(vel::platform::DiscoverDevices("ven_xolp", found), 32);
  EXPECT_EQ(vel::DeviceAccess().RefreshDevices(vel::kDeviceFilter), 32);
  int channels = 0;
  // Walking the channel list shows that no more than 32 channels were made.
  for (vel::CdeviceBase* c = vel::DeviceAccess().FirstDevice(); c != nullptr; c = vel::DeviceAccess().NextDevice()) {
    ++channels;
  }
  EXPECT_EQ(channels, 32);
}

// --- serial ports only -----------------------------------------------------------------------------

using SerialFallback = UnderToken;

TEST_F(SerialFallback, SerialPortsAreUsedWhenNoScsiTokenExists) {
  vel::platform::DiscoveredDevice found[vel::platform::kMaxDiscovered];
  // This suite's store offers serial ports only, so every discovered device must be of the serial
  // type.
  const int count = vel::platform::DiscoverDevices("ven_xolp", found);
  ASSERT_EQ(count, static_cast<int>(serials_.size()));
  for (int i = 0; i < count; ++i) EXPECT_EQ(found[i].type, vel::platform::kChannelSerial);

  EXPECT_EQ(EnumerateTokens(), serials_);
  vel::CdeviceBase* channel = OpenToken(serials_.at(0));
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->Type(), vel::platform::kChannelSerial);
  // The probe fails on a serial port, yet GetRandom below still works, so a failed probe does not
  // stop exchanges.
  EXPECT_EQ(channel->Probe(), vel::kProbeFailed) << "a serial port does not answer INQUIRY";
  std::uint8_t random[64];
  EXPECT_EQ(vel::GetRandom(channel, random, 64), vel::kOpDone);
  EXPECT_EQ(vel::g_lastSW, 0x9000);
}

// --- device events ---------------------------------------------------------------------------------

class Events : public UnderToken {
 protected:
  void SetUp() override {
    UnderToken::SetUp();
    if (IsSkipped()) return;
    serial_ = serials_.at(0);
    // Plugging is forced whatever the earlier state; the exit status is not checked and stderr is
    // dropped, because the token may already be plugged.
    token_env::SoftToken("ctl plug " + serial_ + " 2>/dev/null");  // plugged, whatever came before
  }
  // The watcher is destroyed after each test so that none carries over into the next one.
  void TearDown() override { vel::platform::DestroyWatcher(); }

  // Waits in a thread until `wanted` arrives (one plug sends several uevents, so earlier events
  // of the same change may come first); `trigger` runs once the waiter listens. A waiter that
  // sees nothing within ten seconds is cancelled, so a missing event fails instead of hanging.
  int WaitFor(int wanted, const std::function<void()>& trigger, std::string* path = nullptr) {
    // last is -1 when WaitForDeviceChange fails, otherwise the most recent event the waiter saw.
    std::atomic<int> last{0};
    std::atomic<bool> done{false};
    // seen is written only by the waiter and read only after join, so no further locking is
    // needed.
    char seen[vel::platform::kEventPathSize] = {};
    std::thread waiter([&] {
      for (;;) {
        int event = 0;
        char where[vel::platform::kEventPathSize] = {};
        if (vel::platform::WaitForDeviceChange(vel::kDeviceFilter, &event, where) != 0) {
          last = -1;
          break;
        }
        last = event;
        // Only the wanted event's path is kept; earlier events of the same change do not overwrite
        // it.
        if (event == wanted) std::memcpy(seen, where, sizeof(seen));
        if (event == wanted || event == vel::platform::kEventCancel) break;
      }
      done = true;
    });
    // The 300 ms pause gives the waiter time to start listening before the trigger runs, so the
    // event is not missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    trigger();
    // The wait is up to 100 rounds of 100 ms, ten seconds in all, and it ends early once the
    // waiter is done.
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The cancel makes the waiter see kEventCancel and stop, so WaitFor returns kEventCancel and a
    // test that wanted another event fails.
    if (!done) vel::platform::CancelDeviceWait();
    // The lambda captures locals by reference, so the thread must be joined before they go out of
    // scope and before seen is read.
    waiter.join();
    if (path != nullptr) *path = seen;
    return last;
  }

  std::string serial_;
};

TEST_F(Events, ArrivalRemovalAndCancelFromAnotherThread) {
  ASSERT_EQ(token_env::SoftToken("ctl pull " + serial_), 0);
  std::string path;
  // ASSERT inside the lambda only returns from the lambda, but gtest still records the failure for
  // the test.
  EXPECT_EQ(WaitFor(vel::platform::kEventArrival, [&] { ASSERT_EQ(token_env::SoftToken("ctl plug " + serial_), 0); },
                    &path),
            vel::platform::kEventArrival);
  // The event path is the device's /sys path, not its /dev node.
  EXPECT_NE(path.find("/sys/"), std::string::npos) << path;
  EXPECT_EQ(WaitFor(vel::platform::kEventRemoval, [&] { ASSERT_EQ(token_env::SoftToken("ctl pull " + serial_), 0); }),
            vel::platform::kEventRemoval);
  // Here the cancel itself is the trigger, sent from the main thread while the waiter is blocked.
  EXPECT_EQ(WaitFor(vel::platform::kEventCancel, [] { vel::platform::CancelDeviceWait(); }),
            vel::platform::kEventCancel);
}

TEST_F(Events, CancelsArePostedOnlyToALiveWatcher) {
  // No watcher yet: the cancel goes nowhere, so the next wait sees the real event.
  EXPECT_EQ(vel::platform::CancelDeviceWait(), 0);
  EXPECT_EQ(WaitFor(vel::platform::kEventRemoval, [&] { ASSERT_EQ(token_env::SoftToken("ctl pull " + serial_), 0); }),
            vel::platform::kEventRemoval);
  // The watcher lives on between waits: a cancel posted now ends the next wait at once, ahead of
  // any events still pending.
  EXPECT_EQ(vel::platform::CancelDeviceWait(), 0);
  int event = 0;
  // A null path is accepted; this call is made on the main thread because the pending cancel ends
  // it at once.
  ASSERT_EQ(vel::platform::WaitForDeviceChange(vel::kDeviceFilter, &event, nullptr), 0);
  EXPECT_EQ(event, vel::platform::kEventCancel);
  // After a cancel the next wait builds a new watcher that still sees arrivals.
  EXPECT_EQ(WaitFor(vel::platform::kEventArrival, [&] { ASSERT_EQ(token_env::SoftToken("ctl plug " + serial_), 0); }),
            vel::platform::kEventArrival);
}

}  // namespace
