/*
 * Routes raw command bytes to handlers registered by INS. dispatch checks length, instruction,
 * class and APDU form in that order. The first check that fails decides the status word, and the
 * handler runs only after all of them pass. token_dispatcher builds the table once from every
 * register function.
 */
#include "dispatcher.h"

#include "status_words.h"

namespace softtoken {

Bytes command_key(const Apdu& apdu) {
  // The key is CLA, INS, P1, P2, the low 16 bits of le in big-endian, then the data. Example: 3
  // data bytes give a 9-byte key.
  Bytes key(6 + apdu.data.size());
  key[0] = apdu.cla;
  key[1] = apdu.ins;
  key[2] = apdu.p1;
  key[3] = apdu.p2;
  put_be16(&key[4], static_cast<uint16_t>(apdu.le));
  for (size_t i = 0; i < apdu.data.size(); ++i) key[6 + i] = apdu.data[i];
  return key;
}

bool Dispatcher::add(const CommandEntry& entry) { return table_.emplace(entry.ins, entry).second; }

const CommandEntry* Dispatcher::find(uint8_t ins) const {
  auto it = table_.find(ins);
  return it == table_.end() ? nullptr : &it->second;
}

Dispatched Dispatcher::dispatch(TokenState& state, const uint8_t* p, size_t n) const {
  Dispatched out;
  // The count grows for every call, even rejected ones.
  state.powered.command_number += 1;
  if (p == nullptr || n < 4) {
    out.response.sw = kSwWrongLength;
    return out;
  }
  out.entry = find(p[1]);
  if (!out.entry) {
    out.response.sw = kSwInsNotSupported;
    return out;
  }
  // For chaining entries, CLA bit 0x10 is cleared before the compare, so 0x90 matches an entry
  // registered with 0x80.
  const uint8_t cla = out.entry->chaining ? static_cast<uint8_t>(p[0] & ~0x10) : p[0];
  if (cla != out.entry->cla) {
    out.response.sw = kSwClaNotSupported;
    return out;
  }
  out.apdu = parse_apdu(p, n);
  const bool form_known = out.apdu && (out.apdu->form == out.entry->form ||
                                       (out.entry->other_form && out.apdu->form == *out.entry->other_form));
  if (!form_known) {
    out.response.sw = kSwWrongLength;
    return out;
  }
  CommandContext ctx{state, *out.apdu};
  out.response = out.entry->handler(ctx);
  return out;
}

const Dispatcher& token_dispatcher() {
  static const Dispatcher d = [] {
    Dispatcher t;
    register_device_commands(t);
    register_pin_commands(t);
    register_application_commands(t);
    register_key_commands(t);
    register_file_commands(t);
    register_container_commands(t);
    register_cipher_commands(t);
    register_digest_commands(t);
    register_agreement_commands(t);
    return t;
  }();
  return d;
}

}  // namespace softtoken
