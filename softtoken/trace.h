// Opt-in trace of every command and answer in hex. SOFTTOKEN_TRACE names the
// file (appended, one line each); secret bytes are masked unless
// SOFTTOKEN_TRACE_SECRETS=1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dispatcher.h"

namespace softtoken {

constexpr const char* kTraceEnv = "SOFTTOKEN_TRACE";
constexpr const char* kTraceSecretsEnv = "SOFTTOKEN_TRACE_SECRETS";

// Hex of n bytes with every byte inside one of the ranges shown as "**".
std::string masked_hex(const uint8_t* p, size_t n, const std::vector<SecretRange>& secret);

// The secret ranges of a whole command (header included) as the dispatcher saw it.
std::vector<SecretRange> command_secret_ranges(const Dispatched& d, size_t command_len);
// The secret ranges of a whole answer (data and status word).
std::vector<SecretRange> answer_secret_ranges(const Dispatched& d, size_t answer_len);

class Trace {
 public:
  // From the environment; disabled when SOFTTOKEN_TRACE is unset or empty.
  static Trace from_env();
  Trace() = default;
  Trace(std::string path, bool show_secrets) : path_(std::move(path)), show_secrets_(show_secrets) {}

  bool enabled() const { return !path_.empty(); }
  // One line per direction: '>' command to the token, '<' answer.
  void record(const std::string& serial, const uint8_t* command, size_t command_len, const Dispatched& d,
              const Bytes& answer) const;
  // A line for an event outside the command set (fault injected, transport notes).
  void note(const std::string& serial, const std::string& text) const;

 private:
  void append(const std::string& line) const;
  std::string path_;
  bool show_secrets_ = false;
};

}  // namespace softtoken
