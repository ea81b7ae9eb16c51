/*
 * Turns an SKF result code into text for error messages. A code is first looked up among the SAR
 * names. A value that fits in 16 bits is then shown as a status word, with the exchange's
 * host-side meaning appended when the table lists it. Anything else is reported as unknown. Each
 * form carries the full 32-bit value in hex.
 */
#include "result_names.h"

#include <cstdio>

namespace skftool {

namespace {

struct NamedResult {
  ULONG value;
  const char* name;
};

// Pairs each constant with its own spelling, so SKF_TOOL_RESULT(SAR_FAIL) becomes {SAR_FAIL,
// "SAR_FAIL"}.
#define SKF_TOOL_RESULT(code) {code, #code}
const NamedResult kSarNames[] = {
    SKF_TOOL_RESULT(SAR_OK),
    SKF_TOOL_RESULT(SAR_FAIL),
    SKF_TOOL_RESULT(SAR_UNKNOWNERR),
    SKF_TOOL_RESULT(SAR_NOTSUPPORTYETERR),
    SKF_TOOL_RESULT(SAR_FILEERR),
    SKF_TOOL_RESULT(SAR_INVALIDHANDLEERR),
    SKF_TOOL_RESULT(SAR_INVALIDPARAMERR),
    SKF_TOOL_RESULT(SAR_READFILEERR),
    SKF_TOOL_RESULT(SAR_WRITEFILEERR),
    SKF_TOOL_RESULT(SAR_NAMELENERR),
    SKF_TOOL_RESULT(SAR_KEYUSAGEERR),
    SKF_TOOL_RESULT(SAR_MODULUSLENERR),
    SKF_TOOL_RESULT(SAR_NOTINITIALIZEERR),
    SKF_TOOL_RESULT(SAR_OBJERR),
    SKF_TOOL_RESULT(SAR_MEMORYERR),
    SKF_TOOL_RESULT(SAR_TIMEOUTERR),
    SKF_TOOL_RESULT(SAR_INDATALENERR),
    SKF_TOOL_RESULT(SAR_INDATAERR),
    SKF_TOOL_RESULT(SAR_GENRANDERR),
    SKF_TOOL_RESULT(SAR_HASHOBJERR),
    SKF_TOOL_RESULT(SAR_HASHERR),
    SKF_TOOL_RESULT(SAR_GENRSAKEYERR),
    SKF_TOOL_RESULT(SAR_RSAMODULUSLENERR),
    SKF_TOOL_RESULT(SAR_CSPIMPRTPUBKEYERR),
    SKF_TOOL_RESULT(SAR_RSAENCERR),
    SKF_TOOL_RESULT(SAR_RSADECERR),
    SKF_TOOL_RESULT(SAR_HASHNOTEQUALERR),
    SKF_TOOL_RESULT(SAR_KEYNOTFOUNTERR),
    SKF_TOOL_RESULT(SAR_CERTNOTFOUNTERR),
    SKF_TOOL_RESULT(SAR_NOTEXPORTERR),
    SKF_TOOL_RESULT(SAR_DECRYPTPADERR),
    SKF_TOOL_RESULT(SAR_MACLENERR),
    SKF_TOOL_RESULT(SAR_BUFFER_TOO_SMALL),
    SKF_TOOL_RESULT(SAR_KEYINFOTYPEERR),
    SKF_TOOL_RESULT(SAR_NOT_EVENTERR),
    SKF_TOOL_RESULT(SAR_DEVICE_REMOVED),
    SKF_TOOL_RESULT(SAR_PIN_INCORRECT),
    SKF_TOOL_RESULT(SAR_PIN_LOCKED),
    SKF_TOOL_RESULT(SAR_PIN_INVALID),
    SKF_TOOL_RESULT(SAR_PIN_LEN_RANGE),
    SKF_TOOL_RESULT(SAR_USER_ALREADY_LOGGED_IN),
    SKF_TOOL_RESULT(SAR_USER_PIN_NOT_INITIALIZED),
    SKF_TOOL_RESULT(SAR_USER_TYPE_INVALID),
    SKF_TOOL_RESULT(SAR_APPLICATION_NAME_INVALID),
    SKF_TOOL_RESULT(SAR_APPLICATION_EXISTS),
    SKF_TOOL_RESULT(SAR_USER_NOT_LOGGED_IN),
    SKF_TOOL_RESULT(SAR_APPLICATION_NOT_EXISTS),
    SKF_TOOL_RESULT(SAR_FILE_ALREADY_EXIST),
    SKF_TOOL_RESULT(SAR_NO_ROOM),
    SKF_TOOL_RESULT(SAR_FILE_NOT_EXIST),
    SKF_TOOL_RESULT(SAR_REACH_MAX_CONTAINER_COUNT),
};
#undef SKF_TOOL_RESULT

// What the exchange writes in place of a token's answer when none came.
const NamedResult kHostStatusWords[] = {
    {0x8001, "the command could not be encoded"},
    {0x8002, "the device is not in the device list"},
    {0x8003, "sending failed or the device is gone"},
    {0x8004, "the device did not answer"},
    {0x8005, "the answer was too short"},
};

std::string Hex32(ULONG value) {
  char text[16];
  // Eight zero-padded upper-case digits: 0x2A becomes "0x0000002A".
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string DescribeResult(ULONG result) {
  // SAR names are tried before the status-word reading, so a SAR value at or below 0xFFFF is still
  // shown by name.
  for (const NamedResult& entry : kSarNames) {
    if (entry.value == result) return std::string(entry.name) + " (" + Hex32(result) + ")";
  }
  // For example, 0x8004 gives "status word 8004 (0x00008004): the device did not answer". A value
  // missing from the host table stays a bare status word.
  if (result <= 0xFFFF) {
    char sw[8];
    std::snprintf(sw, sizeof(sw), "%04X", static_cast<unsigned>(result));
    std::string text = std::string("status word ") + sw + " (" + Hex32(result) + ")";
    for (const NamedResult& entry : kHostStatusWords) {
      if (entry.value == result) text += ": " + std::string(entry.name);
    }
    return text;
  }
  return "unknown result " + Hex32(result);
}

}  // namespace skftool
