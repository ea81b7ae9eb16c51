// The instruction table: every command the token knows is one entry, added by
// the file of its command family. The dispatcher checks the command against its
// entry (class byte, form) before the handler sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "apdu.h"
#include "bytes.h"
#include "token_state.h"

namespace softtoken {

struct Response {
  Bytes data;
  uint16_t sw = 0x9000;
};

// A run of secret bytes inside the command data (offsets relative to the data).
struct SecretRange {
  size_t offset = 0;
  size_t length = 0;
};

struct CommandContext {
  TokenState& state;
  const Apdu& apdu;
};

// The command of `ctx` as one byte string (header, data, expected length): what a continued
// answer (0x6A9E) is tied to.
Bytes command_key(const Apdu& apdu);

using Handler = Response (*)(CommandContext& ctx);
// Which bytes of a command's data are secret (PIN blocks, keys); used to mask traces.
using SecretsOf = std::vector<SecretRange> (*)(const Apdu& apdu);

struct CommandEntry {
  uint8_t ins = 0;
  const char* name = "";
  uint8_t cla = 0x80;
  bool chaining = false;  // CLA bit 0x10 allowed
  ApduForm form = ApduForm::Case1;
  Handler handler = nullptr;
  SecretsOf command_secrets = nullptr;  // null: nothing secret in the data
  bool answer_secret = false;           // the answer data (not the status word) is secret
  // The command never changes the stored state (only the powered part, if anything): the token
  // then does not even compare its state with the store after it. Leave it false when unsure:
  // a command that changes nothing is found out and writes nothing either way.
  bool read_only = false;
  std::optional<ApduForm> other_form = std::nullopt;  // a second form the command may take
};

// An entry for a command that touches only the powered state (session keys, streams, digests,
// agreements), with CLA 0x80 and no chaining.
inline CommandEntry powered_command(uint8_t ins, const char* name, ApduForm form, Handler handler,
                                    SecretsOf command_secrets = nullptr, bool answer_secret = false) {
  CommandEntry entry;
  entry.ins = ins;
  entry.name = name;
  entry.form = form;
  entry.handler = handler;
  entry.command_secrets = command_secrets;
  entry.answer_secret = answer_secret;
  entry.read_only = true;
  return entry;
}

// What the dispatcher did with one command, for the trace.
struct Dispatched {
  Response response;
  const CommandEntry* entry = nullptr;  // null for an unknown instruction
  std::optional<Apdu> apdu;           // parsed command when it was well-formed
};

class Dispatcher {
 public:
  // Adds a command; a second entry for one instruction replaces nothing and is refused.
  bool add(const CommandEntry& entry);
  const CommandEntry* find(uint8_t ins) const;
  Dispatched dispatch(TokenState& state, const uint8_t* apdu, size_t n) const;

 private:
  std::map<uint8_t, CommandEntry> table_;
};

// Every command family registers its entries here.
void register_device_commands(Dispatcher& d);
void register_pin_commands(Dispatcher& d);
void register_application_commands(Dispatcher& d);
void register_key_commands(Dispatcher& d);
void register_file_commands(Dispatcher& d);
void register_container_commands(Dispatcher& d);
void register_cipher_commands(Dispatcher& d);
void register_digest_commands(Dispatcher& d);
void register_agreement_commands(Dispatcher& d);

// The dispatcher with every family of the token.
const Dispatcher& token_dispatcher();

}  // namespace softtoken
