/*
 * Builds the device-name lists used by the SKF layer, working through the shared device access
 * object. CollectDeviceNames opens each channel in a state, reads its device information and names
 * it after its serial number. CollectRemovedNames lists removed channels and then purges them, and
 * OpenByNameWithRescan rediscovers and renames the devices when opening by name fails.
 */
#include "device_names.h"

#include <cstring>

#include "cmd_device.h"
#include "device_access.h"

namespace vel {

int CollectDeviceNames(char* out, std::int32_t capacity, std::int32_t* total, int state) {
  CdeviceAccess& access = DeviceAccess();
  std::int32_t used = 0;
  int last = 0;
  CdeviceBase* channel = nullptr;
  for (const char* listed = access.FirstInState(state, &channel); listed != nullptr;
       listed = access.NextInState(state, &channel)) {
    last = access.OpenDevice(channel);
    // A channel that fails to open or answer is skipped and left unnamed, but its code is still
    // returned if it is the last one.
    if (last != 0) continue;
    std::uint8_t record[kDevInfoRecordSize] = {};
    last = GetDeviceInfo(channel, record, kDevInfoRecordSize, nullptr);
    if (last != 0) continue;
    // The extra byte keeps the name terminated even when all kDevInfoSerialSize serial bytes are
    // non-zero.
    char name[kDevInfoSerialSize + 1] = {};
    std::memcpy(name, record + kDevInfoSerialOffset, kDevInfoSerialSize);
    access.SetDeviceName(channel, name);
    const auto length = static_cast<std::int32_t>(std::strlen(name)) + 1;
    // A name that does not fit is skipped, yet a shorter later name may still be appended.
    if (out != nullptr && used + length <= capacity) {
      std::memcpy(out + used, name, static_cast<std::size_t>(length));
      used += length;
    }
  }
  if (total != nullptr) *total = used;
  return last;
}

std::int32_t CollectRemovedNames(char* out, std::int32_t capacity) {
  CdeviceAccess& access = DeviceAccess();
  std::int32_t used = 0;
  CdeviceBase* channel = nullptr;
  for (const char* name = access.FirstInState(DEV_REMOVED, &channel); name != nullptr;
       name = access.NextInState(DEV_REMOVED, &channel)) {
    const auto length = static_cast<std::int32_t>(std::strlen(name)) + 1;
    if (out != nullptr && used + length <= capacity) {
      std::memcpy(out + used, name, static_cast<std::size_t>(length));
      used += length;
    }
  }
  // The purge runs only after the names are copied, because the names come from the channels it
  // deletes.
  access.PurgeDevices();
  return used;
}

int OpenByNameWithRescan(const char* name, CdeviceBase** channel) {
  CdeviceAccess& access = DeviceAccess();
  int result = access.OpenByName(name, channel);
  if (result == kOpenOk) return result;
  // A refresh that finds no device returns the first open's failure code.
  if (access.RefreshDevices(kDeviceFilter) == 0) return result;
  access.PurgeDevices();
  // Renames every channel (DEV_NEW matches all states), so the second OpenByName can find a token
  // by its serial number.
  CollectDeviceNames(nullptr, 0, nullptr, DEV_NEW);
  return access.OpenByName(name, channel);
}

}  // namespace vel
