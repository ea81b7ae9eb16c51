// Fault injection: the next commands of a token misbehave in chosen ways, so
// that the host's retry, probe and removal paths can be driven.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "bytes.h"

namespace softtoken {

enum class FaultKind {
  Drop,      // the command is taken, its answer is lost
  Garbage,   // the answer's first byte is not the frame marker
  Short,     // a valid frame whose payload is a single byte
  Overlong,  // the frame's length field exceeds the bytes sent
  Delay,     // the answer is only available delay_ms later
};

struct Fault {
  FaultKind kind = FaultKind::Drop;
  unsigned delay_ms = 0;
};

// A parsed "fault" request: one of the kinds above, or the two state verbs.
struct FaultRequest {
  enum Verb { Inject, Dead, Clear } verb = Inject;
  Fault fault;
  unsigned count = 1;
};

// Parses KIND [COUNT] ("drop", "garbage", "short", "overlong", "delay:MS",
// "dead", "clear"); nullopt with a reason in *error.
std::optional<FaultRequest> parse_fault(const std::string& kind, const std::string& count, std::string* error);

const char* fault_name(FaultKind kind);

// Faults waiting for the next commands, in order.
class FaultQueue {
 public:
  void add(const Fault& f, unsigned count);
  std::optional<Fault> take();
  void clear() { queue_.clear(); }
  bool empty() const { return queue_.empty(); }

 private:
  std::deque<std::pair<Fault, unsigned>> queue_;
};

// The fault state of one token: pending faults and the "dead" switch.
struct FaultState {
  FaultQueue queue;
  bool dead = false;
  // inject adds faults; dead sets the switch; clear resets both.
  void apply(const FaultRequest& r);
};

// The bytes a faulty token sends instead of the framed answer (Drop and Delay
// do not change the bytes and return the frame unchanged).
Bytes apply_fault(FaultKind kind, const Bytes& answer);

}  // namespace softtoken
