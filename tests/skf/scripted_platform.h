// A scripted platform for the exchange vectors and the fuzzer: ports whose answers a test writes
// in advance, a clock that records the delays asked for instead of sleeping, and a discovery list
// the test sets. Linked in place of the real platform layer.
#ifndef VEL_TESTS_SCRIPTED_PLATFORM_H
#define VEL_TESTS_SCRIPTED_PLATFORM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace scripted {

using Bytes = std::vector<std::uint8_t>;

struct PassThroughCall {
  Bytes cdb;
  vel::platform::DataDirection direction;
  Bytes data_out;        // what the host sent (data out)
  std::uint32_t length;  // the data phase's length
};

// One answer to a pass-through: a result code and, for data in, the bytes placed in the buffer.
struct PassThroughAnswer {
  int result = vel::platform::kPassThroughOk;
  Bytes data;
};

struct Port {
  bool serial = false;       // pass-through always fails, Write/Read used instead
  bool fail_open = false;
  bool fail_write = false;
  std::deque<PassThroughAnswer> answers;  // consumed by data-in pass-throughs (and INQUIRY)
  std::deque<Bytes> reads;                // consumed by serial reads
  Bytes inquiry;                          // answer to INQUIRY; empty = the INQUIRY fails
  std::vector<PassThroughCall> calls;
  std::vector<Bytes> writes;
  int opens = 0;
  int closes = 0;
};

// Ports by path; each test resets the world.
void Reset();
Port& PortAt(const std::string& path);
std::vector<vel::platform::DiscoveredDevice>& Discovery();
std::vector<std::uint32_t>& Sleeps();
// What the device watcher reports, one wake-up per wait; a cancel once they are used up.
std::deque<int>& DeviceEvents();

// A standard INQUIRY answer of a removable direct-access device.
Bytes TokenInquiry();
// Frames a payload as the token does.
Bytes Frame(const Bytes& payload);

}  // namespace scripted

#endif  // VEL_TESTS_SCRIPTED_PLATFORM_H
