#include "dispatcher.h"

#include "status_words.h"

namespace softtoken {

bool Dispatcher::add(const CommandSpec& spec) { return table_.emplace(spec.ins, spec).second; }

const CommandSpec* Dispatcher::find(uint8_t ins) const {
  auto it = table_.find(ins);
  return it == table_.end() ? nullptr : &it->second;
}

Dispatched Dispatcher::dispatch(TokenState& state, const uint8_t* p, size_t n) const {
  Dispatched out;
  if (p == nullptr || n < 4) {
    out.response.sw = kSwWrongLength;
    return out;
  }
  out.spec = find(p[1]);
  if (!out.spec) {
    out.response.sw = kSwInsNotSupported;
    return out;
  }
  const uint8_t cla = out.spec->chaining ? static_cast<uint8_t>(p[0] & ~0x10) : p[0];
  if (cla != out.spec->cla) {
    out.response.sw = kSwClaNotSupported;
    return out;
  }
  out.apdu = parse_apdu(p, n);
  if (!out.apdu || out.apdu->form != out.spec->form) {
    out.response.sw = kSwWrongLength;
    return out;
  }
  CommandContext ctx{state, *out.apdu};
  out.response = out.spec->handler(ctx);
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
