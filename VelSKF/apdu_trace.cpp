/*
 * Prints each command and answer of the exchange on standard error, one line per call, when
 * tracing is switched on by environment variables. The settings are read once and kept for the
 * process. Commands named in one list have their data masked, and answers named in another list
 * have all their data masked. Raw SKF_Transmit traffic shows only the command header and the
 * answer's status word.
 */
#include "apdu_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "status_words.h"

#if defined(_WIN32)
#include <process.h>
// The process id opens every line, so the output of several processes sharing standard error can
// be told apart.
#define VEL_TRACE_PID _getpid
#else
#include <unistd.h>
#define VEL_TRACE_PID getpid
#endif

namespace vel {

namespace {

struct TraceSettings {
  bool enabled = false;
  bool secrets = false;
};

// Any non-empty value other than exactly "0" turns a flag on, so "00" or "false" also enable it.
bool EnvFlag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

const TraceSettings& Settings() {
  // A function-local static initialised once by the language's thread-safe rule; later changes to
  // the environment have no effect.
  static const TraceSettings settings = [] {
    TraceSettings s;
    s.enabled = EnvFlag("VELSKF_TRACE");
    s.secrets = EnvFlag("VELSKF_TRACE_SECRETS");
    return s;
  }();
  return settings;
}

// Commands whose data carries a PIN block, a key, a private scalar or an authentication cryptogram.
const char* const kSecretCommands[] = {
    "VerifyPin",        "ChangePin",       "UnblockPin",        "DevAuth",          "ChangeDevAuthKey",
    "CreateApplication", "SetSymmKey",     "ImportSessionKey",  "ImportRSAKeyPair", "ImportECCKeyPair",
    "ImportECCKeyPair2", "ExECCDecrypt",   "ECCMultAdd",        "ECCModMultAdd",
};
// Commands whose answer is decrypted data (session keys among it).
const char* const kSecretAnswers[] = {"ECCDecrypt", "ExECCDecrypt", "DecryptUpdate", "DecryptFinal"};

// Exact, case-sensitive match against the command name that the Capdu carries.
template <std::size_t N>
bool Listed(const char* const (&list)[N], const char* name) {
  for (const char* entry : list) {
    if (std::strcmp(entry, name) == 0) return true;
  }
  return false;
}

// Hex of `length` bytes; bytes from `masked_from` on are "**" unless secrets are shown.
std::string Hex(const std::uint8_t* bytes, std::int32_t length, std::int32_t masked_from) {
  // A masked_from of 0 masks every byte, and kNoMask leaves every byte visible.
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (bytes == nullptr || length <= 0) return out;
  out.reserve(static_cast<std::size_t>(length) * 2);
  for (std::int32_t i = 0; i < length; ++i) {
    if (i >= masked_from && !Settings().secrets) {
      out += "**";
    } else {
      out += kDigits[bytes[i] >> 4];
      out += kDigits[bytes[i] & 0x0F];
    }
  }
  return out;
}

// One line, one write, so that lines of several threads or processes never mix.
void Emit(const char* direction, const char* name, const std::string& detail) {
  // For example "VelSKF[1234] > VerifyPin 0020..." followed by a newline.
  std::string line = "VelSKF[" + std::to_string(VEL_TRACE_PID()) + "] " + direction + " " + name;
  if (!detail.empty()) line += " " + detail;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string StatusWord(std::int32_t sw) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04X", static_cast<unsigned>(sw & 0xFFFF));
  return text;
}

// Masking from byte 7 leaves the extended header (CLA, INS, P1, P2, 00 and the two Lc bytes)
// readable and hides the data.
constexpr std::int32_t kExtendedDataOffset = 7;  // CLA INS P1 P2 00 Lc(2)
constexpr std::int32_t kHeaderLength = 4;
constexpr std::int32_t kNoMask = 0x7FFFFFFF;

}  // namespace

ApduTraceScope::ApduTraceScope(const Capdu& capdu, const std::uint8_t* command, std::int32_t length,
                               const std::int32_t* sw)
    : capdu_(capdu), sw_(sw), enabled_(Settings().enabled) {
  if (!enabled_) return;
  // The check uses only the name given at construction, so a command built under another name is
  // printed in full.
  const bool secret = Listed(kSecretCommands, capdu.name());
  Emit(">", capdu.name(), Hex(command, length, secret ? kExtendedDataOffset : kNoMask));
}

ApduTraceScope::~ApduTraceScope() {
  if (!enabled_) return;
  // The status word is read only when the scope ends. The pointer must still be valid then, and
  // the caller must have written the final status into it.
  const std::int32_t sw = *sw_;
  // Values in this range are host-side failures, so no answer data exists to print.
  if (sw >= SW_ENCODE_FAILED && sw <= SW_BAD_RESPONSE) {
    Emit("<", capdu_.name(), "no answer (host status " + StatusWord(sw) + ")");
    return;
  }
  std::int32_t length = 0;
  const std::uint8_t* data = capdu_.ResponseData(&length);
  const bool secret = Listed(kSecretAnswers, capdu_.name());
  std::string detail = Hex(data, length, secret ? 0 : kNoMask);
  if (!detail.empty()) detail += " ";
  Emit("<", capdu_.name(), detail + "SW " + StatusWord(sw));
}

void TraceRawCommand(const std::uint8_t* command, std::int32_t length) {
  // The header stays visible and everything after its 4 bytes is masked.
  if (Settings().enabled) Emit(">", "Transmit", Hex(command, length, kHeaderLength));
}

void TraceRawAnswer(const std::uint8_t* answer, std::int32_t length) {
  if (!Settings().enabled) return;
  // Too short to hold a status word, so the few bytes are printed as they are.
  if (length < 2) {
    Emit("<", "Transmit", Hex(answer, length, kNoMask));
    return;
  }
  // The answer of a command the library cannot read may be anything: only its status word shows.
  std::string detail = Hex(answer, length - 2, 0);
  if (!detail.empty()) detail += " ";
  Emit("<", "Transmit", detail + "SW " + StatusWord(answer[length - 2] << 8 | answer[length - 1]));
}

}  // namespace vel
