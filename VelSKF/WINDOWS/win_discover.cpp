// Token discovery on Windows: SetupAPI device-interface enumeration of disks, CD-ROMs and, when no
// token interface is present, serial ports.
#include "win_discover.h"

#include <windows.h>
#include <setupapi.h>

#include <cctype>
#include <cstring>

namespace vel {
namespace platform {

namespace {

// Interface classes of the storage stack and of serial ports.
const GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kCdromInterface = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// Room for the detail record's size field and a path of up to 256 characters.
constexpr DWORD kDetailBufferSize = 261;

std::string Lower(const char* text) {
  std::string lowered = text != nullptr ? text : "";
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

const GUID& ClassGuid(InterfaceClass interface_class) {
  switch (interface_class) {
    case InterfaceClass::kDisk:
      return kDiskInterface;
    case InterfaceClass::kCdrom:
      return kCdromInterface;
    case InterfaceClass::kComPort:
      break;
  }
  return kComPortInterface;
}

// Appends one path; false when the result is full.
bool Append(const std::string& lowered, std::int32_t type, DiscoveredDevice out[kMaxDiscovered], int* count) {
  if (*count >= kMaxDiscovered) return false;
  if (lowered.size() >= static_cast<std::size_t>(kDevicePathSize)) return true;  // does not fit: skipped
  DiscoveredDevice& entry = out[*count];
  std::memset(entry.path, 0, sizeof(entry.path));
  std::memcpy(entry.path, lowered.data(), lowered.size());
  entry.type = type;
  ++*count;
  return true;
}

}  // namespace

int SelectInterfaces(const InterfaceLister& list, const char* vendor_text, DiscoveredDevice out[kMaxDiscovered]) {
  // An empty vendor text would match every disk of the machine: it selects nothing.
  if (!list || vendor_text == nullptr || vendor_text[0] == 0 || out == nullptr) return 0;
  const std::string vendor = Lower(vendor_text);
  int count = 0;
  for (InterfaceClass storage : {InterfaceClass::kDisk, InterfaceClass::kCdrom}) {
    for (const std::string& path : list(storage)) {
      const std::string lowered = Lower(path.c_str());
      if (lowered.find(vendor) == std::string::npos) continue;
      if (!Append(lowered, kChannelScsi, out, &count)) return count;
    }
  }
  if (count > 0) return count;
  for (const std::string& path : list(InterfaceClass::kComPort)) {
    if (!Append(Lower(path.c_str()), kChannelSerial, out, &count)) break;
  }
  return count;
}

std::vector<std::string> win_discover::ListInterfaces(InterfaceClass interface_class) {
  std::vector<std::string> paths;
  const GUID& guid = ClassGuid(interface_class);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;

  union {
    SP_DEVICE_INTERFACE_DETAIL_DATA_A detail;
    BYTE bytes[kDetailBufferSize];
  } buffer;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interface_data;
    std::memset(&interface_data, 0, sizeof(interface_data));
    interface_data.cbSize = sizeof(interface_data);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &interface_data)) break;

    std::memset(&buffer, 0, sizeof(buffer));
    buffer.detail.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    // A path too long for the buffer fails here and is skipped.
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interface_data, &buffer.detail, kDetailBufferSize, nullptr,
                                          nullptr)) {
      continue;
    }
    const char* path = buffer.detail.DevicePath;
    const std::size_t room = kDetailBufferSize - static_cast<std::size_t>(path - reinterpret_cast<const char*>(buffer.bytes));
    paths.emplace_back(path, strnlen(path, room));
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

int win_discover::Enumerate(const char* vendor_text, DiscoveredDevice out[kMaxDiscovered]) const {
  return SelectInterfaces(&win_discover::ListInterfaces, vendor_text, out);
}

int DiscoverDevices(const char* vendor_text, DiscoveredDevice out[kMaxDiscovered]) {
  const win_discover discover;
  return discover.Enumerate(vendor_text, out);
}

}  // namespace platform
}  // namespace vel
