// Discovery bookkeeping (arrivals, removals, purge, the 32-entry cap), naming by serial number
// and the reconnect rule, against a scripted discovery list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "device_access.h"
#include "device_names.h"
#include "scripted_platform.h"
#include "status_words.h"

namespace {

using scripted::Bytes;

// Value-initialises the record so the path copy, cut to one byte less than the field, is always
// NUL-terminated.
vel::platform::DiscoveredDevice Found(const std::string& path, int type = vel::platform::kChannelScsi) {
  vel::platform::DiscoveredDevice device{};
  std::memcpy(device.path, path.c_str(), std::min(path.size(), sizeof(device.path) - 1));
  device.type = type;
  return device;
}

// A token at `path` that answers any number of GetDevInfo commands with `serial`.
void PlugToken(const std::string& path, const std::string& serial, int answers = 4) {
  // The 288-byte device-info record carries the serial from offset 164 and ends with status 90 00;
  // each queued answer is framed, and the port answers INQUIRY as a removable token.
  scripted::Port& port = scripted::PortAt(path);
  port.inquiry = scripted::TokenInquiry();
  Bytes record(288, 0);
  std::memcpy(record.data() + 164, serial.data(), serial.size());
  record.push_back(0x90);
  record.push_back(0x00);
  for (int i = 0; i < answers; ++i) port.answers.push_back({vel::platform::kPassThroughOk, scripted::Frame(record)});
  scripted::Discovery().push_back(Found(path));
}

// Takes exactly total bytes, so the NUL separators between names stay in the string.
std::string Names(const char* list, std::int32_t total) { return std::string(list, static_cast<std::size_t>(total)); }

class DeviceManagerTest : public ::testing::Test {
 protected:
  // scripted::Reset clears ports, discovery and sleeps, and manager_ is a fresh member per test,
  // so no test sees another's devices.
  void SetUp() override { scripted::Reset(); }
  vel::CdeviceManager manager_;
};

TEST_F(DeviceManagerTest, RescanTracksArrivalsAndRemovals) {
  scripted::Discovery() = {Found("/dev/sg1"), Found("/dev/sg2")};
  int removed = -1, added = -1;
  // Rescan returns the number of devices discovered now and reports how many entries it marked
  // removed and how many it added.
  EXPECT_EQ(manager_.Rescan(&removed, &added, vel::kDeviceFilter), 2);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(added, 2);
  const vel::Cnode<vel::CdeviceBase>* cursor = nullptr;
  vel::CdeviceBase* first = manager_.First(&cursor);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->Path(), "/dev/sg1");
  EXPECT_EQ(first->State(), vel::DEV_ARRIVED);

  // sg1 is pulled: marked removed, not deleted until a purge.
  scripted::Discovery() = {Found("/dev/sg2")};
  EXPECT_EQ(manager_.Rescan(&removed, &added, vel::kDeviceFilter), 1);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(first->State(), vel::DEV_REMOVED);
  EXPECT_EQ(manager_.Next(&cursor)->State(), vel::DEV_PRESENT);

  // ... and plugged in again before any purge: the same channel becomes present again.
  scripted::Discovery() = {Found("/dev/sg1"), Found("/dev/sg2")};
  // sg1 is still listed as removed, so its return revives that entry instead of adding one: added
  // stays 0 and First returns the same pointer.
  manager_.Rescan(&removed, &added, vel::kDeviceFilter);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(manager_.First(&cursor), first);
  EXPECT_EQ(first->State(), vel::DEV_PRESENT);

  // Emptying discovery marks both entries removed; only Purge deletes them, leaving the list
  // empty.
  scripted::Discovery().clear();
  manager_.Rescan(&removed, &added, vel::kDeviceFilter);
  EXPECT_EQ(removed, 2);
  manager_.Purge();
  EXPECT_EQ(manager_.First(&cursor), nullptr);
}

TEST_F(DeviceManagerTest, FilterNeedsAVendorField) {
  scripted::Discovery() = {Found("/dev/sg1")};
  vel::platform::DiscoveredDevice out[vel::platform::kMaxDiscovered];
  // Enumerate needs a third, non-empty vendor field: with it the device is found, while an empty
  // vendor, a single field or null find nothing.
  EXPECT_EQ(manager_.Enumerate("*,*,ven_xolp", out), 1);
  EXPECT_EQ(manager_.Enumerate("*,*,", out), 0);
  EXPECT_EQ(manager_.Enumerate("*", out), 0);
  EXPECT_EQ(manager_.Enumerate(nullptr, out), 0);
  char fields[3][vel::CdeviceManager::kFieldSize];
  const std::string long_field(100, 'a');
  // SplitFilter fills at most three fields, dropping the fourth, and keeps 63 characters of an
  // overlong field.
  EXPECT_EQ(vel::CdeviceManager::SplitFilter(("x," + long_field + ",ven,extra").c_str(), fields), 3);
  EXPECT_EQ(std::string(fields[1]), std::string(63, 'a'));
  EXPECT_STREQ(fields[2], "ven");
}

TEST(DeviceNames, CollectionNamesEveryTokenBySerial) {
  scripted::Reset();
  // The process-wide manager outlives each test, so it is purged before anything is counted.
  vel::DeviceManager().Purge();
  PlugToken("/dev/sg3", "TOKEN-A");
  PlugToken("/dev/sg4", "TOKEN-B");
  scripted::Discovery().push_back(Found("/dev/sg5"));  // a device that does not answer
  scripted::PortAt("/dev/sg5").fail_open = true;

  ASSERT_EQ(vel::DeviceAccess().RefreshDevices(vel::kDeviceFilter), 3);
  char list[4096];
  std::int32_t total = 0;
  // CollectDeviceNames returns nonzero because sg5 cannot be opened, yet still lists both tokens
  // as NUL-terminated serials, 8 bytes each.
  EXPECT_NE(vel::CollectDeviceNames(list, sizeof(list), &total, vel::DEV_NEW), 0) << "the last device failed";
  EXPECT_EQ(Names(list, total), std::string("TOKEN-A\0TOKEN-B\0", 16));

  vel::CdeviceBase* channel = nullptr;
  EXPECT_EQ(vel::DeviceAccess().OpenByName("TOKEN-B", &channel), vel::kOpenOk);
  EXPECT_STREQ(channel->Path(), "/dev/sg4");
  EXPECT_EQ(vel::DeviceAccess().OpenByName("TOKEN-C", &channel), vel::kOpenNoSuchName);

  // A token that arrives later is found by the reconnect rule.
  PlugToken("/dev/sg6", "TOKEN-C");
  channel = nullptr;
  // TOKEN-C was plugged after the last refresh; OpenByNameWithRescan still finds it on sg6.
  EXPECT_EQ(vel::OpenByNameWithRescan("TOKEN-C", &channel), vel::kOpenOk);
  ASSERT_NE(channel, nullptr);
  EXPECT_STREQ(channel->Path(), "/dev/sg6");

  // A pulled token: removed names are reported once, then purged.
  scripted::Discovery().erase(scripted::Discovery().begin());
  int removed = 0, added = 0;
  vel::DeviceAccess().RescanDevices(&removed, &added, vel::kDeviceFilter);
  EXPECT_EQ(removed, 1);
  total = vel::CollectRemovedNames(list, sizeof(list));
  EXPECT_EQ(Names(list, total), std::string("TOKEN-A\0", 8));
  EXPECT_EQ(vel::CollectRemovedNames(list, sizeof(list)), 0);
  EXPECT_NE(vel::OpenByNameWithRescan("TOKEN-A", &channel), vel::kOpenOk);
}

TEST(DeviceNames, CollectionNeverOverrunsItsBuffer) {
  scripted::Reset();
  vel::DeviceManager().Purge();
  // A 32-character serial fills its field, so the name takes 33 bytes with its NUL; a 20-byte list
  // takes none of it, total is 0 and the 0x5A fill is untouched, yet GetByName still finds the
  // token.
  PlugToken("/dev/sg3", std::string(32, 'S'));  // serial field full: no NUL inside the record
  ASSERT_EQ(vel::DeviceAccess().RefreshDevices(vel::kDeviceFilter), 1);
  char list[20];
  std::memset(list, 0x5A, sizeof(list));
  std::int32_t total = -1;
  vel::CollectDeviceNames(list, sizeof(list), &total, vel::DEV_NEW);
  EXPECT_EQ(total, 0) << "a 33-byte name does not fit 20 bytes";
  EXPECT_EQ(list[0], 0x5A);
  vel::CdeviceBase* channel = nullptr;
  ASSERT_EQ(vel::DeviceAccess().GetByName(std::string(32, 'S').c_str(), &channel), 0);
  // Empties discovery and refreshes the shared manager, which outlives this test.
  scripted::Discovery().clear();
  vel::DeviceAccess().RefreshDevices(vel::kDeviceFilter);
}

}  // namespace
