#include "dispatcher.h"

#include "status_words.h"

namespace softtoken {

bool Dispatcher::add(const CommandEntry& entry) { return table_.emplace(entry.ins, entry).second; }

const CommandEntry* Dispatcher::find(uint8_t ins) const {
  auto it = table_.find(ins);
  return it == table_.end() ? nullptr : &it->second;
}

Dispatched Dispatcher::dispatch(TokenState& state, const uint8_t* p, size_t n) const {
  Dispatched out;
  if (p == nullptr || n < 4) {
    out.response.sw = kSwWrongLength;
    return out;
  }
  out.entry = find(p[1]);
  if (!out.entry) {
    out.response.sw = kSwInsNotSupported;
    return out;
  }
  const uint8_t cla = out.entry->chaining ? static_cast<uint8_t>(p[0] & ~0x10) : p[0];
  if (cla != out.entry->cla) {
    out.response.sw = kSwClaNotSupported;
    return out;
  }
  out.apdu = parse_apdu(p, n);
  if (!out.apdu || out.apdu->form != out.entry->form) {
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
    return t;
  }();
  return d;
}

}  // namespace softtoken
