#include "token_service.h"

#include <cstdio>

#include "dispatcher.h"
#include "status_words.h"

namespace softtoken {

namespace {

Bytes with_sw(const Bytes& data, uint16_t sw) {
  Bytes out = data;
  out.push_back(static_cast<uint8_t>(sw >> 8));
  out.push_back(static_cast<uint8_t>(sw));
  return out;
}

}  // namespace

Bytes TokenService::execute(const std::string& serial, const uint8_t* command, size_t n) const {
  Store::Lock lock(store_, serial);
  std::string error;
  auto state = lock.held() ? store_.load(serial, &error) : std::nullopt;
  if (!state) {
    std::fprintf(stderr, "softtoken: %s\n", lock.held() ? error.c_str() : "cannot lock the token");
    Dispatched failed;
    failed.response.sw = kSwUnknown;
    Bytes answer = with_sw({}, kSwUnknown);
    trace_.record(serial, command, n, failed, answer);
    return answer;
  }
  Dispatched d = token_dispatcher().dispatch(*state, command, n);
  state->commands += 1;
  const std::string why = store_.save(*state);
  if (!why.empty()) {
    // The answer must not claim an effect that was not kept.
    std::fprintf(stderr, "softtoken: %s\n", why.c_str());
    d.response = Response{{}, kSwUnknown};
  }
  Bytes answer = with_sw(d.response.data, d.response.sw);
  trace_.record(serial, command, n, d, answer);
  return answer;
}

}  // namespace softtoken
