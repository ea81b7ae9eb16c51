// What a token keeps only while it is powered: session keys by id and whatever a command family
// carries from one command to the next (a stream in progress, a digest in progress, a key
// agreement in progress). It is never written to the store, and it survives a reload of the
// stored state (another process changing the token file does not power the token off).
#pragma once

#include <cstdint>
#include <map>

#include "bytes.h"

namespace softtoken {

struct SessionKey {
  uint32_t alg_id = 0;
  Bytes key;  // the raw key bytes (16 for SM4)
};

struct RuntimeState {
  std::map<uint32_t, SessionKey> session_keys;
  uint32_t next_session_key_id = 1;
};

// Keeps `key` under a new id and returns the id (never 0).
inline uint32_t add_session_key(RuntimeState& runtime, uint32_t alg_id, Bytes key) {
  uint32_t id = runtime.next_session_key_id++;
  if (id == 0) id = runtime.next_session_key_id++;
  runtime.session_keys[id] = SessionKey{alg_id, std::move(key)};
  return id;
}

}  // namespace softtoken
