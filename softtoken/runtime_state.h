// What a token keeps only while it is powered: session keys by id and whatever a command family
// carries from one command to the next (a stream in progress, a digest in progress, a key
// agreement in progress). It is never written to the store, and it survives a reload of the
// stored state (another process changing the token file does not power the token off).
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "bytes.h"
#include "cipher_stream.h"
#include "digest_state.h"

namespace softtoken {

// Session-key ids travel in two bytes; the token holds at most this many keys at once.
constexpr uint32_t kMaxSessionKeyId = 0xFFFF;
constexpr size_t kMaxSessionKeys = 1024;
constexpr size_t kMaxAgreements = 64;

struct SessionKey {
  uint32_t alg_id = 0;
  Bytes key;  // the raw key bytes (16 for SM4)
  // The container the key belongs to (both 0: not bound to one).
  uint16_t app_id = 0;
  uint16_t container_id = 0;
  std::optional<CipherStream> stream;  // an encryption or decryption in progress
  std::optional<Bytes> mac_chain;      // a MAC in progress: the CBC chaining value
};

// The initiator's side of a key agreement between its two steps.
struct AgreementInProgress {
  uint16_t app_id = 0;
  uint16_t container_id = 0;
  uint32_t alg_id = 0;
  Bytes ephemeral_private;
  Bytes ephemeral_public;
  Bytes own_id;
};

struct RuntimeState {
  std::map<uint32_t, SessionKey> session_keys;
  uint32_t next_session_key_id = 1;
  DigestState digest;  // the one digest in progress on the device
  std::map<uint32_t, AgreementInProgress> agreements;
  uint32_t next_agreement_handle = 0x00010001;
};

// Keeps `key` under a free id in 1..0xFFFF and returns the id; 0 when the token holds as many keys
// as it can.
inline uint32_t add_session_key(RuntimeState& runtime, SessionKey key) {
  if (runtime.session_keys.size() >= kMaxSessionKeys) return 0;
  for (;;) {
    uint32_t id = runtime.next_session_key_id++;
    if (runtime.next_session_key_id > kMaxSessionKeyId) runtime.next_session_key_id = 1;
    if (id == 0 || id > kMaxSessionKeyId || runtime.session_keys.count(id) != 0) continue;
    runtime.session_keys[id] = std::move(key);
    return id;
  }
}

inline uint32_t add_session_key(RuntimeState& runtime, uint32_t alg_id, Bytes key) {
  SessionKey session;
  session.alg_id = alg_id;
  session.key = std::move(key);
  return add_session_key(runtime, std::move(session));
}

}  // namespace softtoken
