// Device names: every token is named after the serial number it reports, and the SKF layer
// lists, reconnects and reports removals by those names.
#ifndef VEL_SKF_DEVICE_NAMES_H
#define VEL_SKF_DEVICE_NAMES_H

#include <cstdint>

#include "device_base.h"

namespace vel {

// For every channel in `state` (DEV_NEW = all), in list order: open it, read its device
// information, name it after its serial number and append the name and a NUL to `out` (at most
// `capacity` bytes; a name that does not fit is not appended). `total` receives the bytes
// appended. Returns the outcome of the last channel's open or command (0 when it succeeded).
int CollectDeviceNames(char* out, std::int32_t capacity, std::int32_t* total, int state);

// Appends the name and a NUL of every removed channel (nothing is opened), then purges the list.
// Returns the number of bytes appended.
std::int32_t CollectRemovedNames(char* out, std::int32_t capacity);

// Turns a device name into an open channel, discovering and naming the tokens again when the
// name is unknown or its open fails. Returns 0 with `*channel` set, or a non-zero OpenByName code
// when the device cannot be opened even then.
int OpenByNameWithRescan(const char* name, CdeviceBase** channel);

}  // namespace vel

#endif  // VEL_SKF_DEVICE_NAMES_H
