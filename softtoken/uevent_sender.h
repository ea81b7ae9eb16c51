// Sends uevents to the udev monitors of a umockdev testbed. umockdev's own
// sender ends the whole process when a monitor's queue is full (a client that
// is not reading at that moment); this one waits a while for room instead and
// gives up on that one monitor with a warning.
#pragma once

#include <set>
#include <string>

namespace softtoken {

class UeventSender {
 public:
  explicit UeventSender(std::string root) : root_(std::move(root)) {}
  // devpath: "/sys/devices/..." inside the testbed; action: "add", "remove", ...
  void send(const std::string& devpath, const std::string& action);

 private:
  std::string root_;
  unsigned long long seqnum_ = 1;
  std::set<std::string> stalled_;
};

}  // namespace softtoken
