// Token discovery on Linux: SCSI generic devices whose SCSI vendor matches the device filter's
// vendor text (disks before CD-ROMs), else every hardware serial port.
#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace vel {
namespace platform {

namespace {

constexpr const char* kScsiDiskType = "0";
constexpr const char* kScsiCdromType = "5";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trimmed(const char* text) {
  std::string value = text != nullptr ? text : "";
  while (!value.empty() && (value.back() == ' ' || value.back() == '\n')) value.pop_back();
  return value;
}

// The text the vendor filter is tested against, shaped like a USB storage interface path:
// "ven_<vendor>&prod_<model>", lower case.
std::string InterfaceText(udev_device* scsi_device) {
  const std::string vendor = Trimmed(udev_device_get_sysattr_value(scsi_device, "vendor"));
  const std::string model = Trimmed(udev_device_get_sysattr_value(scsi_device, "model"));
  return Lower("ven_" + vendor + "&prod_" + model);
}

bool Append(DiscoveredDevice out[kMaxDiscovered], int* count, const char* path, std::int32_t type) {
  if (*count >= kMaxDiscovered) return false;
  if (path == nullptr || std::strlen(path) >= static_cast<std::size_t>(kDevicePathSize)) return true;  // skipped
  std::memset(out[*count].path, 0, sizeof(out[*count].path));
  std::memcpy(out[*count].path, path, std::strlen(path));
  out[*count].type = type;
  ++*count;
  return true;
}

// Lists devices of one subsystem, in the order udev reports them (sorted by system path).
template <class Visit>
void ForEachDevice(udev* context, const char* subsystem, Visit visit) {
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (enumerate == nullptr) return;
  udev_enumerate_add_match_subsystem(enumerate, subsystem);
  if (udev_enumerate_scan_devices(enumerate) == 0) {
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
      if (device == nullptr) continue;
      const bool more = visit(device);
      udev_device_unref(device);
      if (!more) break;
    }
  }
  udev_enumerate_unref(enumerate);
}

void ScanScsi(udev* context, const std::string& vendor_text, const char* scsi_type,
              DiscoveredDevice out[kMaxDiscovered], int* count) {
  ForEachDevice(context, "scsi_generic", [&](udev_device* sg) {
    udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(sg, "scsi", "scsi_device");
    if (scsi == nullptr) return true;
    // A device that does not report its type counts as a disk.
    const char* type = udev_device_get_sysattr_value(scsi, "type");
    if (Trimmed(type != nullptr ? type : kScsiDiskType) != scsi_type) return true;
    if (InterfaceText(scsi).find(vendor_text) == std::string::npos) return true;
    return Append(out, count, udev_device_get_devnode(sg), kChannelScsi);
  });
}

void ScanSerial(udev* context, DiscoveredDevice out[kMaxDiscovered], int* count) {
  ForEachDevice(context, "tty", [&](udev_device* tty) {
    // Only ports backed by hardware (USB adapters, UARTs), not virtual consoles or ptys.
    if (udev_device_get_parent(tty) == nullptr) return true;
    const char* syspath = udev_device_get_syspath(tty);
    if (syspath == nullptr || std::strstr(syspath, "/virtual/") != nullptr) return true;
    return Append(out, count, udev_device_get_devnode(tty), kChannelSerial);
  });
}

}  // namespace

int DiscoverDevices(const char* vendor_text, DiscoveredDevice out[kMaxDiscovered]) {
  if (vendor_text == nullptr || out == nullptr) return 0;
  udev* context = udev_new();
  if (context == nullptr) return 0;
  const std::string wanted = Lower(vendor_text);
  int count = 0;
  ScanScsi(context, wanted, kScsiDiskType, out, &count);
  ScanScsi(context, wanted, kScsiCdromType, out, &count);
  if (count == 0) ScanSerial(context, out, &count);
  udev_unref(context);
  return count;
}

}  // namespace platform
}  // namespace vel
