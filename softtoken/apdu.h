// Command APDU parsing on the token side. Every input comes from the host and is
// treated as hostile: all lengths are checked against the bytes actually received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"

namespace softtoken {

// The four command forms the host uses. Extended forms carry lengths as 00 hi lo;
// the case-4 Le after the data is also three bytes (00 hi lo).
enum class ApduForm : uint8_t {
  Case1,     // CLA INS P1 P2
  ExtCase2,  // header, 00 Le(2)
  ExtCase3,  // header, 00 Lc(2), data
  ExtCase4,  // header, 00 Lc(2), data, 00 Le(2)
};

const char* form_name(ApduForm form);

struct Apdu {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  ApduForm form = ApduForm::Case1;
  Bytes data;
  uint32_t le = 0;  // raw 16-bit Le field value (0 stays 0; meaning is per command)
};

// Parses one complete command. nullopt when the bytes match none of the four
// forms exactly (too short, a length that disagrees with the byte count, Lc 0).
std::optional<Apdu> parse_apdu(const uint8_t* p, size_t n);

// For a command arriving in pieces over a serial line: given the bytes so far
// and the form the instruction uses, how many bytes the whole command has.
// 0 means "not known yet" (need more header bytes) or "cannot tell" (the
// length bytes are not of the form), in which case the caller falls back on a
// quiet gap to end the command.
size_t expected_apdu_length(const uint8_t* p, size_t n, ApduForm form);

}  // namespace softtoken
