// Runs one command on one token of the store: takes the token's inter-process
// lock, loads its state, dispatches, saves the new state, traces, and returns
// the answer (response data followed by the status word).
#pragma once

#include <string>

#include "bytes.h"
#include "store.h"
#include "trace.h"

namespace softtoken {

class TokenService {
 public:
  TokenService(const Store& store, Trace trace) : store_(store), trace_(std::move(trace)) {}
  Bytes execute(const std::string& serial, const uint8_t* command, size_t n) const;
  const Trace& trace() const { return trace_; }
  const Store& store() const { return store_; }

 private:
  Store store_;
  Trace trace_;
};

}  // namespace softtoken
