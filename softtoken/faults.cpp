/*
 * Parses the fault commands a host sends to a token, keeps the faults waiting for the next
 * commands, and turns one framed answer into the bytes a faulty token sends. parse_fault yields a
 * FaultRequest, FaultState::apply feeds it into the queue or the dead switch, and FaultQueue::take
 * hands out one fault per command, oldest entry first. apply_fault frames the answer itself with
 * frame_encode and then spoils that frame, so the bytes it returns follow the frame layout of
 * frame.h.
 */
#include "faults.h"

#include "frame.h"

namespace softtoken {

namespace {

// At most 9 digits, so the largest value, 999999999, still fits an unsigned of 32 bits and the
// running product cannot wrap before the `max` check.
bool parse_uint(const std::string& s, unsigned max, unsigned* out) {
  if (s.empty() || s.size() > 9) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

}  // namespace

const char* fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::Drop: return "drop";
    case FaultKind::Garbage: return "garbage";
    case FaultKind::Short: return "short";
    case FaultKind::Overlong: return "overlong";
    case FaultKind::Delay: return "delay";
  }
  return "?";
}

std::optional<FaultRequest> parse_fault(const std::string& kind, const std::string& count, std::string* error) {
  FaultRequest r;
  // COUNT is checked before KIND; an empty COUNT keeps the default of 1, and "0" is refused like a
  // non-number.
  if (!count.empty() && (!parse_uint(count, 1000000, &r.count) || r.count == 0)) {
    *error = "COUNT must be a number from 1 to 1000000";
    return std::nullopt;
  }
  if (kind == "dead" || kind == "clear") {
    if (!count.empty()) {
      *error = kind + " takes no COUNT";
      return std::nullopt;
    }
    r.verb = kind == "dead" ? FaultRequest::Dead : FaultRequest::Clear;
    return r;
  }
  if (kind == "drop") {
    r.fault.kind = FaultKind::Drop;
  } else if (kind == "garbage") {
    r.fault.kind = FaultKind::Garbage;
  } else if (kind == "short") {
    r.fault.kind = FaultKind::Short;
  } else if (kind == "overlong") {
    r.fault.kind = FaultKind::Overlong;
  } else if (kind.compare(0, 6, "delay:") == 0) {
    r.fault.kind = FaultKind::Delay;
    if (!parse_uint(kind.substr(6), 600000, &r.fault.delay_ms)) {
      *error = "delay:MS needs a number of milliseconds up to 600000";
      return std::nullopt;
    }
  } else {
    *error = "unknown fault '" + kind + "' (drop, garbage, short, overlong, delay:MS, dead, clear)";
    return std::nullopt;
  }
  return r;
}

// A count of 0 adds nothing, so take() never sees an entry that is already used up.
void FaultQueue::add(const Fault& f, unsigned count) {
  if (count > 0) queue_.emplace_back(f, count);
}

// An entry added with count 3 hands out its fault to three calls in a row and is removed at the
// third.
std::optional<Fault> FaultQueue::take() {
  if (queue_.empty()) return std::nullopt;
  Fault f = queue_.front().first;
  if (--queue_.front().second == 0) queue_.pop_front();
  return f;
}

void FaultState::apply(const FaultRequest& r) {
  switch (r.verb) {
    case FaultRequest::Inject: queue.add(r.fault, r.count); break;
    case FaultRequest::Dead: dead = true; break;
    case FaultRequest::Clear:
      dead = false;
      queue.clear();
      break;
  }
}

Bytes apply_fault(FaultKind kind, const Bytes& answer) {
  Bytes frame = frame_encode(answer);
  switch (kind) {
    case FaultKind::Garbage:
      // Any byte but kFrameMarker makes frame_decode refuse the answer; the frame always has at
      // least its 3 header bytes, so index 0 exists.
      frame[0] = 0xA5;
      return frame;
    case FaultKind::Short:
      // The one byte is the answer's first byte, or 0x90 when the answer is empty.
      return Bytes{kFrameMarker, 0x00, 0x01, answer.empty() ? uint8_t{0x90} : answer[0]};
    case FaultKind::Overlong:
      // The largest length field there is; more than any frame actually carries.
      frame[1] = 0xFF;
      frame[2] = 0xFF;
      return frame;
    case FaultKind::Drop:
    case FaultKind::Delay:
      return frame;
  }
  return frame;
}

}  // namespace softtoken
