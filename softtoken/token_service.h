// Runs one command on one token of the store and returns the answer (response data followed by
// the status word).
//
// Each token's state stays in memory between commands. Under the token's inter-process lock a
// command first checks the store's stamp (the lock file's generation and the token file's
// identity): only when another process saved since is the file read again, and the powered part
// of the state (challenge, verified PINs, session keys...) survives that reload. A command that
// changes no stored state writes nothing; a change is saved (atomic replace, synced) before the
// answer goes out, and when the save fails the answer is 0x6F00 and the token goes back to its
// saved state, with its verified PINs and device authentication dropped.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bytes.h"
#include "store.h"
#include "trace.h"

namespace softtoken {

class TokenService {
 public:
  TokenService(const Store& store, Trace trace) : store_(store), trace_(std::move(trace)) {}
  TokenService(const TokenService&) = delete;
  TokenService& operator=(const TokenService&) = delete;

  Bytes execute(const std::string& serial, const uint8_t* command, size_t n) const;
  // The token lost power (pulled): its powered state is gone; the stored state stays.
  void power_off(const std::string& serial) const;

  const Trace& trace() const { return trace_; }
  const Store& store() const { return store_; }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<TokenState> state;
    std::string text;  // the stored text that `state` was loaded from or saved as
    Store::Stamp stamp;
  };
  Slot& slot_for(const std::string& serial) const;
  // Brings the slot up to date with the store; empty string, else a reason.
  std::string refresh(Slot& slot, const std::string& serial, const Store::Lock& lock) const;
  // Saves the slot's state when its stored text changed; empty string, else a reason (the slot
  // is then back at its saved state).
  std::string save_if_changed(Slot& slot, const std::string& serial, const Store::Lock& lock) const;

  Store store_;
  Trace trace_;
  mutable std::mutex slots_mutex_;
  mutable std::map<std::string, std::unique_ptr<Slot>> slots_;
};

}  // namespace softtoken
