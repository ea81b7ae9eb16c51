/*
 * Replaces the vel::platform layer with a scripted in-process version keyed by device path. Each
 * Port record holds queued INQUIRY data, pass-through answers and serial reads, and records every
 * call, write, open and close. OpenPort wraps the path's record in a ScriptedPort, DiscoverDevices
 * copies the Discovery list, SleepMs records each wait instead of sleeping, and device-change
 * waits pop DeviceEvents. All of this is function-local static state shared across tests, and
 * Reset empties it; since ScriptedPort keeps a raw pointer into the map, Reset must run while no
 * channel is open.
 */
#include "scripted_platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

namespace scripted {

namespace {

// Nodes of a std::map stay put when other paths are added, so a Port reference from PortAt stays
// valid until Reset clears the map.
std::map<std::string, Port>& Ports() {
  static std::map<std::string, Port> ports;
  return ports;
}

class ScriptedPort : public vel::platform::port_io {
 public:
  explicit ScriptedPort(Port* port) : port_(port) {}
  // Each close is counted when its port object is destroyed.
  ~ScriptedPort() override { ++port_->closes; }

  int PassThrough(const std::uint8_t cdb[10], vel::platform::DataDirection direction, std::uint8_t* buffer,
                  std::uint32_t length, std::uint32_t* transferred) override {
    // Every call is recorded before its outcome is decided, with outgoing bytes copied only for
    // data-out; a serial port then rejects everything, INQUIRY included.
    PassThroughCall call{Bytes(cdb, cdb + 10), direction, {}, length};
    if (direction == vel::platform::DataDirection::kOut) call.data_out.assign(buffer, buffer + length);
    port_->calls.push_back(call);
    if (port_->serial) return vel::platform::kPassThroughRejected;
    // INQUIRY is served from the script, cut to the host's length; the vendor CDBs start with
    // 0xFE, so they never take this branch.
    if (cdb[0] == 0x12) {  // INQUIRY
      if (port_->inquiry.empty()) return vel::platform::kPassThroughRejected;
      const std::size_t n = std::min<std::size_t>(length, port_->inquiry.size());
      std::memcpy(buffer, port_->inquiry.data(), n);
      *transferred = static_cast<std::uint32_t>(n);
      return vel::platform::kPassThroughOk;
    }
    // Any data-out succeeds in full; data-in pops the next answer, reporting no data when the
    // queue or the answer is empty and passing a scripted failure through.
    if (direction == vel::platform::DataDirection::kOut) {
      *transferred = length;
      return vel::platform::kPassThroughOk;
    }
    if (port_->answers.empty()) return vel::platform::kPassThroughNoData;
    PassThroughAnswer answer = port_->answers.front();
    port_->answers.pop_front();
    if (answer.result != vel::platform::kPassThroughOk) return answer.result;
    // Like the kernel: never more than the host's buffer.
    const std::size_t n = std::min<std::size_t>(length, answer.data.size());
    if (n > 0) std::memcpy(buffer, answer.data.data(), n);
    if (n == 0) return vel::platform::kPassThroughNoData;
    *transferred = static_cast<std::uint32_t>(n);
    return vel::platform::kPassThroughOk;
  }

  bool Write(const std::uint8_t* data, std::uint32_t length) override {
    if (port_->fail_write) return false;
    port_->writes.emplace_back(data, data + length);
    return true;
  }

  bool Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* received) override {
    *received = 0;
    // An empty read queue is not an error: Read succeeds with 0 bytes, and a queued chunk longer
    // than capacity is cut, its rest dropped.
    if (port_->reads.empty()) return true;
    Bytes next = port_->reads.front();
    port_->reads.pop_front();
    const std::size_t n = std::min<std::size_t>(capacity, next.size());
    if (n > 0) std::memcpy(buffer, next.data(), n);
    *received = static_cast<std::uint32_t>(n);
    return true;
  }

 private:
  Port* port_;
};

}  // namespace

void Reset() {
  Ports().clear();
  Discovery().clear();
  Sleeps().clear();
  DeviceEvents().clear();
}

Port& PortAt(const std::string& path) { return Ports()[path]; }

std::vector<vel::platform::DiscoveredDevice>& Discovery() {
  static std::vector<vel::platform::DiscoveredDevice> devices;
  return devices;
}

std::vector<std::uint32_t>& Sleeps() {
  static std::vector<std::uint32_t> sleeps;
  return sleeps;
}

std::deque<int>& DeviceEvents() {
  static std::deque<int> events;
  return events;
}

Bytes TokenInquiry() {
  // 36 bytes: type 0x00 for direct access, the 0x80 removable flag, and 28 identity characters
  // filling offsets 8 to 35, copied without the literal's NUL.
  Bytes inquiry(36, 0);
  inquiry[0] = 0x00;
  inquiry[1] = 0x80;
  const char identity[] = "XOLP    Token           1.00";
  std::memcpy(inquiry.data() + 8, identity, 28);
  return inquiry;
}

// Puts the 0x12 marker and the payload length as two big-endian bytes before the payload, so a
// status 90 00 becomes 12 00 02 90 00.
Bytes Frame(const Bytes& payload) {
  Bytes frame(payload.size() + 3);
  frame[0] = 0x12;
  frame[1] = static_cast<std::uint8_t>(payload.size() >> 8);
  frame[2] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), frame.begin() + 3);
  return frame;
}

}  // namespace scripted

namespace vel {
namespace platform {

int OpenPort(const char* path, std::unique_ptr<port_io>* out) {
  scripted::Port& port = scripted::PortAt(path);
  // Opens are counted even when fail_open makes the call return ENOENT.
  ++port.opens;
  if (port.fail_open) return ENOENT;
  *out = std::unique_ptr<port_io>(new scripted::ScriptedPort(&port));
  return 0;
}

int DiscoverDevices(const char* /*vendor_text*/, DiscoveredDevice out[kMaxDiscovered]) {
  int count = 0;
  // Copies at most kMaxDiscovered entries and ignores the vendor text.
  for (const DiscoveredDevice& device : scripted::Discovery()) {
    if (count == kMaxDiscovered) break;
    out[count++] = device;
  }
  return count;
}

void SleepMs(std::uint32_t milliseconds) { scripted::Sleeps().push_back(milliseconds); }

// An in-process stand-in for the named mutex: enough for code that takes the token lock.
class named_mutex {
 public:
  std::recursive_timed_mutex mutex;
};

int NamedMutexCreate(const char* /*name*/, named_mutex** out) {
  // Every name maps to one static mutex; being recursive, it lets a thread that holds it take it
  // again, and closing has nothing to free.
  static named_mutex shared;
  *out = &shared;
  return 0;
}

int NamedMutexWait(named_mutex* mutex, std::uint32_t milliseconds) {
  if (milliseconds == kWaitForever) {
    mutex->mutex.lock();
    return 0;
  }
  // A timed wait returns 1 when the mutex stays busy past the timeout and 0 once it is held.
  return mutex->mutex.try_lock_for(std::chrono::milliseconds(milliseconds)) ? 0 : 1;
}

bool NamedMutexRelease(named_mutex* mutex) {
  mutex->mutex.unlock();
  return true;
}

void NamedMutexClose(named_mutex* /*mutex*/) {}

int WaitForDeviceChange(const char* /*filter*/, int* event, char* /*path*/) {
  std::deque<int>& queued = scripted::DeviceEvents();
  *event = kEventCancel;
  if (!queued.empty()) {
    *event = queued.front();
    queued.pop_front();
  }
  return 0;
}
int CancelDeviceWait() { return 0; }
void DestroyWatcher() {}

}  // namespace platform
}  // namespace vel
