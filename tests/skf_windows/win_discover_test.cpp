// The selection of token interfaces from SetupAPI's lists: vendor filter after lower-casing,
// disks before CD-ROMs, serial ports only as a fallback, the 32-entry cap, over-long paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win_discover.h"

namespace {

using namespace vel::platform;

// Vendor text of the token that the selection looks for in each path.
const char kVendor[] = "ven_xolp";
// Classes the lister should be asked for when a token turns up among disks or CD-ROMs; kAll adds
// the serial ports for the fallback.
const std::vector<InterfaceClass> kStorage = {InterfaceClass::kDisk, InterfaceClass::kCdrom};
const std::vector<InterfaceClass> kAll = {InterfaceClass::kDisk, InterfaceClass::kCdrom, InterfaceClass::kComPort};

// A disk interface path with the vendor text inside it; n makes each instance's path distinct.
std::string DiskPath(const std::string& vendor, int n) {
  return "\\\\?\\usbstor#disk&" + vendor + "&prod_token&rev_1.00#" + std::to_string(n) +
         "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

std::string CdromPath(const std::string& vendor, int n) {
  return "\\\\?\\usbstor#cdrom&" + vendor + "&prod_token&rev_1.00#" + std::to_string(n) +
         "&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
}

std::string ComPath(int n) {
  return "\\\\?\\ACPI#PNP0501#" + std::to_string(n) + "#{86E0D1E0-8089-11D0-9CE4-08003E301F73}";
}

// Casts to unsigned char first, since passing a negative char to std::tolower is undefined.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Expected {
  std::string path;
  std::int32_t type;
};

// One row: what the fake lister returns for each class, the entries expected from the selection,
// and the classes it must ask for, in that order.
struct SelectionCase {
  const char* name;
  std::vector<std::string> disks;
  std::vector<std::string> cdroms;
  std::vector<std::string> comports;
  std::vector<Expected> expected;
  std::vector<InterfaceClass> listed;  // the classes asked for, in order
  // Only the filter-case row overrides this.
  const char* vendor = kVendor;
};

// Builds count paths numbered from first; for example, Many(DiskPath, "ven_xolp", 3) gives
// instances 0, 1 and 2.
std::vector<std::string> Many(std::string (*make)(const std::string&, int), const std::string& vendor, int count,
                              int first = 0) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(make(vendor, first + i));
  return paths;
}

// Lower-cases each path, as selected entries come out lower-case.
std::vector<Expected> AsEntries(const std::vector<std::string>& paths, std::int32_t type) {
  std::vector<Expected> entries;
  for (const std::string& path : paths) entries.push_back({Lower(path), type});
  return entries;
}

std::vector<Expected> Join(std::vector<Expected> a, const std::vector<Expected>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A path of exactly `length` characters that carries the vendor text.
std::string PathOfLength(std::size_t length) {
  // Every length used below is longer than this path, so resize only appends 'x' and the vendor
  // text stays inside.
  std::string path = DiskPath("ven_xolp", 7);
  path.resize(length, 'x');
  return path;
}

std::vector<SelectionCase> Cases() {
  std::vector<SelectionCase> cases;
  // The ven_other disk fails the filter and the upper-case one matches; the found token keeps the
  // serial port out, and kStorage shows it was never listed.
  cases.push_back({"upper-case vendor text in a path matches after lower-casing",
                   {DiskPath("ven_other", 1), "\\\\?\\USBSTOR#Disk&Ven_XOLP&Prod_Token#1&0#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}"},
                   {},
                   {ComPath(1)},
                   {{"\\\\?\\usbstor#disk&ven_xolp&prod_token#1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", kChannelScsi}},
                   kStorage});
  cases.push_back({"upper-case vendor text in the filter matches too",
                   {DiskPath("VEN_XOLP", 2)},
                   {},
                   {},
                   {{Lower(DiskPath("ven_xolp", 2)), kChannelScsi}},
                   kStorage,
                   "VEN_XOLP"});
  // The sandisk and hl-dt-st entries fail the filter; disk 3 stays before disk 1 because
  // enumeration order is kept within a class.
  cases.push_back({"disks come before CD-ROMs, each in enumeration order",
                   {DiskPath("ven_xolp", 3), DiskPath("ven_sandisk", 4), DiskPath("ven_xolp", 1)},
                   {CdromPath("ven_xolp", 2), CdromPath("ven_hl-dt-st", 5)},
                   {ComPath(1)},
                   {{DiskPath("ven_xolp", 3), kChannelScsi},
                    {DiskPath("ven_xolp", 1), kChannelScsi},
                    {CdromPath("ven_xolp", 2), kChannelScsi}},
                   kStorage});
  cases.push_back({"a CD-ROM alone is enough to skip the serial ports",
                   {DiskPath("ven_other", 1)},
                   {CdromPath("ven_xolp", 1)},
                   {ComPath(1)},
                   {{CdromPath("ven_xolp", 1), kChannelScsi}},
                   kStorage});
  // Neither storage path carries the vendor, so the selection falls back to serial ports and takes
  // both, including \\.\COM5, which has no vendor text.
  cases.push_back({"no token: every serial port, without the vendor test, lower-cased",
                   {DiskPath("ven_other", 1)},
                   {CdromPath("ven_other", 1)},
                   {ComPath(1), "\\\\.\\COM5"},
                   {{Lower(ComPath(1)), kChannelSerial}, {"\\\\.\\com5", kChannelSerial}},
                   kAll});
  cases.push_back({"no token and no serial port: nothing",
                   {DiskPath("ven_other", 1)},
                   {},
                   {},
                   {},
                   kAll});
  // 40 matching disks fill the cap with instances 0 to 31; with no room left, the lister is never
  // asked for CD-ROMs.
  cases.push_back({"at most 32 disks; the rest are ignored",
                   Many(DiskPath, "ven_xolp", 40),
                   Many(CdromPath, "ven_xolp", 3),
                   {ComPath(1)},
                   AsEntries(Many(DiskPath, "ven_xolp", 32), kChannelScsi),
                   {InterfaceClass::kDisk}});  // full: the CD-ROMs are not even listed
  // 30 disks leave room for 2 of the 5 CD-ROMs: 30 + 2 = 32.
  cases.push_back({"the cap counts disks and CD-ROMs together",
                   Many(DiskPath, "ven_xolp", 30),
                   Many(CdromPath, "ven_xolp", 5),
                   {},
                   Join(AsEntries(Many(DiskPath, "ven_xolp", 30), kChannelScsi),
                        AsEntries(Many(CdromPath, "ven_xolp", 2), kChannelScsi)),
                   kStorage});
  {
    // 35 serial ports, of which only the first 32 are expected.
    std::vector<std::string> ports;
    for (int i = 0; i < 35; ++i) ports.push_back(ComPath(i));
    std::vector<std::string> first(ports.begin(), ports.begin() + 32);
    cases.push_back({"at most 32 serial ports", {}, {}, ports, AsEntries(first, kChannelSerial), kAll});
  }
  // The row expects 255 characters to fit with the terminator and 256 or 300 not to; a skipped
  // path does not stop the scan.
  cases.push_back({"a path that does not fit an entry is skipped, the next one is taken",
                   {PathOfLength(256), PathOfLength(255), PathOfLength(300)},
                   {},
                   {},
                   {{PathOfLength(255), kChannelScsi}},
                   kStorage});
  cases.push_back({"an over-long path is not a match, so the serial ports are listed",
                   {PathOfLength(400)},
                   {},
                   {"\\\\.\\COM3"},
                   {{"\\\\.\\com3", kChannelSerial}},
                   kAll});
  return cases;
}

// Each row runs against a fake lister, so the selection is tested without SetupAPI.
TEST(WinDiscoverSelection, TableOfCases) {
  for (const SelectionCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<InterfaceClass> listed;
    // Records every class asked for, so the check against c.listed catches both order and classes
    // that should have been skipped; kComPort breaks out to the shared return so every path of the
    // lambda returns a list.
    const InterfaceLister lister = [&](InterfaceClass which) {
      listed.push_back(which);
      switch (which) {
        case InterfaceClass::kDisk:
          return c.disks;
        case InterfaceClass::kCdrom:
          return c.cdroms;
        case InterfaceClass::kComPort:
          break;
      }
      return c.comports;
    };
    // One extra entry past kMaxDiscovered, filled with 0x5A so that a write past the cap, or a
    // path left unterminated, shows up.
    DiscoveredDevice out[kMaxDiscovered + 1];
    std::memset(out, 0x5A, sizeof(out));  // the entry past the cap must stay untouched
    const int count = SelectInterfaces(lister, c.vendor, out);

    ASSERT_EQ(count, static_cast<int>(c.expected.size()));
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      // The terminator must fall inside the field.
      ASSERT_LT(std::strlen(out[i].path), sizeof(out[i].path));
      EXPECT_EQ(std::string(out[i].path), c.expected[static_cast<std::size_t>(i)].path);
      EXPECT_EQ(out[i].type, c.expected[static_cast<std::size_t>(i)].type);
      // The rest of the entry is zero: no stale bytes of a previous, longer path.
      for (std::size_t k = std::strlen(out[i].path); k < sizeof(out[i].path); ++k) ASSERT_EQ(out[i].path[k], 0);
    }
    EXPECT_EQ(static_cast<unsigned char>(out[kMaxDiscovered].path[0]), 0x5A);

    EXPECT_EQ(listed, c.listed);
  }
}

// An empty or null vendor text must return 0 before any class is listed.
TEST(WinDiscoverSelection, EmptyVendorTextSelectsNothing) {
  bool listed = false;
  const InterfaceLister lister = [&](InterfaceClass) {
    listed = true;
    return std::vector<std::string>{DiskPath("ven_xolp", 1)};
  };
  // Exactly kMaxDiscovered entries, as for a real caller.
  DiscoveredDevice out[kMaxDiscovered];
  EXPECT_EQ(SelectInterfaces(lister, "", out), 0);
  EXPECT_EQ(SelectInterfaces(lister, nullptr, out), 0);
  EXPECT_FALSE(listed);
}

// The real scan runs end to end on this machine (under Wine SetupAPI lists no interfaces).
TEST(WinDiscoverScan, ResultIsWellFormed) {
  DiscoveredDevice out[kMaxDiscovered];
  std::memset(out, 0, sizeof(out));
  // Runs the real SetupAPI scan; without a token the count may be 0, so the checks only bound the
  // shape of the result.
  const int count = DiscoverDevices(kVendor, out);
  ASSERT_GE(count, 0);
  ASSERT_LE(count, kMaxDiscovered);
  for (int i = 0; i < count; ++i) {
    // strnlen keeps the read inside the field even without a terminator; the next check then
    // requires one.
    const std::string path(out[i].path, strnlen(out[i].path, sizeof(out[i].path)));
    EXPECT_LT(path.size(), sizeof(out[i].path));
    EXPECT_EQ(path, Lower(path));
    EXPECT_TRUE(out[i].type == kChannelScsi || out[i].type == kChannelSerial);
  }
}

}  // namespace
