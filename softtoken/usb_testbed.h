// The emulated machine of `softtoken run`: a umockdev testbed in which every
// token appears as a USB mass-storage stick (usb_device → usb_interface → SCSI
// host → target → scsi_device → scsi_generic sgN and block sdX) whose nodes
// answer SG_IO, or, in serial mode, as a USB serial adapter whose ttyUSBn is a
// pseudo-terminal. All testbed calls are made from one thread.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scsi_target.h"
#include "serial_link.h"
#include "uevent_sender.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace softtoken {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One plugged device: its sysfs paths (parent first) and what serves it.
struct PluggedDevice {
  std::string serial;                     // empty for a decoy
  std::vector<std::string> paths;
  std::vector<std::string> nodes;         // /dev paths
  std::shared_ptr<ScsiTarget> target;     // SCSI presentation
  std::unique_ptr<SerialServer> serial_server;  // serial presentation
};

class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Must run before anything asks whether the process is in a mock environment.
  bool create(std::string* error);
  std::string root() const;

  // Adds a token or decoy as a USB disk. announce: send "add" uevents.
  bool add_disk(PluggedDevice& dev, const std::string& vendor, bool announce, std::string* error);
  // Adds a token as a USB serial adapter served by dev.serial_server.
  bool add_serial(PluggedDevice& dev, const TokenService* service, bool announce, std::string* error);
  // Unplugs: the device stops answering, "remove" uevents go out leaf first,
  // and its sysfs entries and nodes disappear.
  void remove(PluggedDevice& dev);

 private:
  std::string add(const std::string& subsystem, const std::string& name, const std::string& parent,
                  const Attributes& attrs, const Attributes& props);
  bool attach_sg(const std::string& devnode, ScsiTarget* target, std::string* error);
  std::string add_usb_device(unsigned slot, const std::string& product, const std::string& serial);

  UMockdevTestbed* tb_ = nullptr;
  std::string root_;
  std::string hub_;
  std::unique_ptr<UeventSender> events_;
  unsigned next_slot_ = 0;
  std::vector<UMockdevIoctlBase*> handlers_;
  std::vector<std::shared_ptr<ScsiTarget>> keepalive_;  // handlers point at them until the end
};

}  // namespace softtoken
