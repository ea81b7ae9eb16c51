// The exchange's trace hook: with VELSKF_TRACE set (to anything but "" or "0") every command and
// answer that passes through the exchange is printed on standard error, one line each. The data of
// commands that carry PINs, keys or authentication cryptograms, and the answers that carry
// decrypted data, are shown as "**" per byte unless VELSKF_TRACE_SECRETS=1. Off by default; the
// settings are read once, at the first exchange of the process.
#ifndef VEL_SKF_APDU_TRACE_H
#define VEL_SKF_APDU_TRACE_H

#include <cstdint>

#include "capdu.h"

namespace vel {

// Traces one TransmitApdu: the encoded command when constructed, the outcome (answer data and
// status word, or the host-side status word of a failed exchange) when destroyed.
class ApduTraceScope {
 public:
  ApduTraceScope(const Capdu& capdu, const std::uint8_t* command, std::int32_t length, const std::int32_t* sw);
  ~ApduTraceScope();
  ApduTraceScope(const ApduTraceScope&) = delete;
  ApduTraceScope& operator=(const ApduTraceScope&) = delete;

 private:
  const Capdu& capdu_;
  const std::int32_t* sw_;
  bool enabled_;
};

// Traces a raw command of SKF_Transmit (its header shown, its data masked) and its raw answer.
void TraceRawCommand(const std::uint8_t* command, std::int32_t length);
void TraceRawAnswer(const std::uint8_t* answer, std::int32_t length);

}  // namespace vel

#endif  // VEL_SKF_APDU_TRACE_H
