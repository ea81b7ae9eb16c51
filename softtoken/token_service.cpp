/*
 * Serves commands to tokens kept in memory, with one Slot per serial. execute takes the slot's
 * mutex and then the store's inter-process lock, brings the slot up to date with the store,
 * dispatches the command, saves when a handler that may change state has run, and traces the
 * command with its answer. The slot keeps the exact text it last loaded or saved: comparing it
 * with a fresh serialization tells whether anything changed, and on a failed save it is the state
 * to go back to.
 */
#include "token_service.h"

#include <cstdio>

#include "dispatcher.h"
#include "frame.h"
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

TokenService::Slot& TokenService::slot_for(const std::string& serial) const {
  std::lock_guard<std::mutex> guard(slots_mutex_);
  // operator[] adds an empty entry for a new serial. Slots are never removed, so the returned
  // reference stays usable after the map guard is released.
  std::unique_ptr<Slot>& slot = slots_[serial];
  if (!slot) slot = std::make_unique<Slot>();
  return *slot;
}

std::string TokenService::refresh(Slot& slot, const std::string& serial, const Store::Lock& lock) const {
  const Store::Stamp now = store_.stamp(serial, lock);
  // Once the state is loaded and the stamp has not moved, the token file is not read again.
  if (slot.state && now == slot.stamp) return "";
  std::string text, error;
  auto fresh = store_.load_text(serial, &text, &error);
  if (!fresh) {
    // After a failed load the state is dropped, so the next command tries the load again instead
    // of serving an outdated state.
    slot.state.reset();
    return error;
  }
  // The powered part moves into the reloaded state, so verified PINs and session keys survive a
  // save made by another process.
  if (slot.state) carry_powered_state(std::move(*slot.state), *fresh);
  slot.state = std::move(fresh);
  slot.text = std::move(text);
  slot.stamp = now;
  return "";
}

std::string TokenService::save_if_changed(Slot& slot, const std::string& serial, const Store::Lock& lock) const {
  TokenState& state = *slot.state;
  // The comparison happens before the generation is raised, so a command that changed nothing
  // neither writes nor counts as a change.
  if (serialize(state) == slot.text) return "";
  state.generation += 1;
  // Serialized again because the generation is part of the stored text.
  std::string text = serialize(state);
  const std::string why = store_.save_text(serial, text, lock, &slot.stamp);
  if (why.empty()) {
    slot.text = std::move(text);
    return "";
  }
  // Back to what the store holds; nothing verified on the strength of an unsaved change.
  auto saved = deserialize(slot.text, nullptr);
  if (saved) {
    carry_powered_state(std::move(state), *saved);
    // Verified PINs and device authentication may rest on the change that was not saved, so they
    // are dropped.
    clear_powered_security(saved->security);
    slot.state = std::move(saved);
  } else {
    slot.state.reset();
  }
  return why;
}

Bytes TokenService::execute(const std::string& serial, const uint8_t* command, size_t n) const {
  Slot& slot = slot_for(serial);
  std::lock_guard<std::mutex> guard(slot.mutex);
  Store::Lock lock(store_, serial);
  std::string error = lock.held() ? refresh(slot, serial, lock) : "cannot lock the token";
  if (!error.empty()) {
    std::fprintf(stderr, "softtoken: %s\n", error.c_str());
    Dispatched failed;
    failed.response.sw = kSwUnknown;
    Bytes answer = with_sw({}, kSwUnknown);
    trace_.record(serial, command, n, failed, answer);
    return answer;
  }
  // The state is set here, because refresh returns an empty string only once the state is loaded.
  Dispatched d = token_dispatcher().dispatch(*slot.state, command, n);
  // Only a command that reached its handler can have changed anything.
  if (d.entry != nullptr && d.apdu && !d.entry->read_only) {
    error = save_if_changed(slot, serial, lock);
    if (!error.empty()) {
      // The answer must not claim an effect that was not kept.
      std::fprintf(stderr, "softtoken: %s\n", error.c_str());
      d.response = Response{{}, kSwUnknown};
    }
  }
  // An answer that no frame can carry whole would lose its status word on the way.
  if (d.response.data.size() + 2 > kMaxFramePayload) d.response = Response{{}, kSwWrongLength};
  Bytes answer = with_sw(d.response.data, d.response.sw);
  trace_.record(serial, command, n, d, answer);
  return answer;
}

void TokenService::power_off(const std::string& serial) const {
  Slot& slot = slot_for(serial);
  std::lock_guard<std::mutex> guard(slot.mutex);
  if (slot.state) softtoken::power_off(*slot.state);
}

}  // namespace softtoken
