// The benchmarks' token: the first one discovery finds, its channel opened through the device
// manager, as the exported functions would open it.
#ifndef VEL_BENCH_FIRST_TOKEN_H
#define VEL_BENCH_FIRST_TOKEN_H

#include <cstdio>

#include "device_access.h"
#include "device_names.h"

// Fills `name` (at least 4096 bytes) and returns the open channel, or null with a message.
inline vel::CdeviceBase* OpenFirstToken(char* name, std::int32_t size) {
  vel::CdeviceAccess& access = vel::DeviceAccess();
  access.RefreshDevices(vel::kDeviceFilter);
  std::int32_t total = 0;
  vel::CollectDeviceNames(name, size, &total, vel::DEV_NEW);
  if (total == 0) {
    std::fprintf(stderr, "no token found (run under `softtoken run`)\n");
    return nullptr;
  }
  vel::CdeviceBase* channel = nullptr;
  if (access.OpenByName(name, &channel) != vel::kOpenOk) {
    std::fprintf(stderr, "cannot open token %s\n", name);
    return nullptr;
  }
  return channel;
}

#endif  // VEL_BENCH_FIRST_TOKEN_H
