/*
 * Writes each command and its answer as hex to the file named by the trace environment variable,
 * with secret bytes shown as "**". A dispatcher entry can name secret ranges in its command data
 * and mark its whole answer secret. Command ranges are shifted past the header before masking, and
 * masking is skipped only when the secrets variable is exactly "1". Each record is appended with a
 * single write.
 */
#include "trace.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace softtoken {

namespace {

// 7 bytes: CLA INS P1 P2, a zero byte and a two-byte Lc.
constexpr size_t kDataOffset = 7;  // data starts after CLA INS P1 P2 00 Lc(2)

std::string timestamp() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm tm;
  ::gmtime_r(&tv.tv_sec, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[160];
  // Microseconds become milliseconds; gmtime_r gives UTC, hence the trailing Z.
  std::snprintf(out, sizeof out, "%s.%03ldZ", buf, static_cast<long>(tv.tv_usec / 1000));
  return out;
}

}  // namespace

std::string masked_hex(const uint8_t* p, size_t n, const std::vector<SecretRange>& secret) {
  std::string out = to_hex(p, n);
  for (const SecretRange& r : secret) {
    if (r.offset >= n) continue;
    // The range is clipped to the buffer. Comparing against n - offset avoids overflowing offset +
    // length: n 10, offset 6, length 8 gives end 10.
    const size_t end = r.length > n - r.offset ? n : r.offset + r.length;
    for (size_t i = r.offset; i < end; ++i) {
      // Each byte is two hex characters, so byte i covers positions 2i and 2i+1.
      out[2 * i] = '*';
      out[2 * i + 1] = '*';
    }
  }
  return out;
}

std::vector<SecretRange> command_secret_ranges(const Dispatched& d, size_t command_len) {
  std::vector<SecretRange> out;
  if (d.entry && d.entry->command_secrets && d.apdu) {
    for (SecretRange r : d.entry->command_secrets(*d.apdu)) {
      r.offset += kDataOffset;
      out.push_back(r);
    }
  } else if (d.entry && d.entry->command_secrets && command_len > kDataOffset) {
    // A malformed command of a secret-bearing instruction: mask everything
    // after the header rather than guess where its secrets would be.
    out.push_back(SecretRange{4, command_len - 4});
  }
  return out;
}

std::vector<SecretRange> answer_secret_ranges(const Dispatched& d, size_t answer_len) {
  // The last two bytes are the status word, which stays visible.
  if (d.entry && d.entry->answer_secret && answer_len > 2) return {SecretRange{0, answer_len - 2}};
  return {};
}

Trace Trace::from_env() {
  const char* path = std::getenv(kTraceEnv);
  const char* secrets = std::getenv(kTraceSecretsEnv);
  if (!path || !*path) return Trace();
  return Trace(path, secrets && std::strcmp(secrets, "1") == 0);
}

void Trace::append(const std::string& line) const {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line: lines of concurrent processes never interleave.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void Trace::record(const std::string& serial, const uint8_t* command, size_t command_len, const Dispatched& d,
                   const Bytes& answer) const {
  if (!enabled()) return;
  const std::string name = d.entry ? d.entry->name : "?";
  const std::vector<SecretRange> none;
  const std::string cmd =
      masked_hex(command, command_len, show_secrets_ ? none : command_secret_ranges(d, command_len));
  const std::string ans =
      masked_hex(answer.data(), answer.size(), show_secrets_ ? none : answer_secret_ranges(d, answer.size()));
  const std::string ts = timestamp();
  // Both lines go out in one append, so the command line and its answer line stay together.
  append(ts + " " + serial + " > " + name + " " + cmd + "\n" + ts + " " + serial + " < " + name + " " + ans + "\n");
}

void Trace::note(const std::string& serial, const std::string& text) const {
  if (!enabled()) return;
  append(timestamp() + " " + serial + " # " + text + "\n");
}

}  // namespace softtoken
