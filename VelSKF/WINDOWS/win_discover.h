// Token discovery on Windows. The SetupAPI scan and the selection of token interfaces are kept
// apart so that the selection (vendor filter, order, cap, fallback to serial ports) can be
// exercised with lists of interface paths, without devices.
#ifndef VEL_SKF_WINDOWS_WIN_DISCOVER_H
#define VEL_SKF_WINDOWS_WIN_DISCOVER_H

#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace vel {
namespace platform {

enum class InterfaceClass { kDisk, kCdrom, kComPort };

// The device interface paths of one class, in the system's enumeration order.
using InterfaceLister = std::function<std::vector<std::string>(InterfaceClass)>;

// Disk interfaces, then CD-ROM interfaces, whose lower-cased path contains the lower-cased
// vendor text (type kChannelScsi); when none does, every serial port (type kChannelSerial).
// Paths are stored lower-cased; a path that does not fit an entry is skipped. Fills at most
// kMaxDiscovered entries and returns their number. Serial ports are listed only when needed.
int SelectInterfaces(const InterfaceLister& list, const char* vendor_text,
                     DiscoveredDevice out[kMaxDiscovered]);

class win_discover {
 public:
  // Present interfaces of one class, from SetupAPI. A class that cannot be listed gives none.
  static std::vector<std::string> ListInterfaces(InterfaceClass interface_class);

  int Enumerate(const char* vendor_text, DiscoveredDevice out[kMaxDiscovered]) const;
};

}  // namespace platform
}  // namespace vel

#endif  // VEL_SKF_WINDOWS_WIN_DISCOVER_H
