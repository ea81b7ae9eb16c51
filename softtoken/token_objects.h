// Lookups shared by the session-key, cipher and agreement commands: the application and container
// a command addresses, and a session key with the container it belongs to.
#pragma once

#include <cstdint>

#include "status_words.h"
#include "token_state.h"

namespace softtoken {

struct ContainerRef {
  AppRecord* app = nullptr;
  ContainerRecord* container = nullptr;
};

// Null members when the token has no such application or container.
inline ContainerRef find_container(TokenState& state, uint16_t app_id, uint16_t container_id) {
  ContainerRef ref;
  ref.app = find_app(state.security, app_id);
  if (ref.app != nullptr) ref.container = ref.app->find_container(container_id);
  if (ref.container == nullptr) ref.app = nullptr;
  return ref;
}

// The key pair that unwraps session keys and takes part in key agreements: the encryption key
// pair, or the signing key pair of a container that has no encryption key pair.
inline const KeyPairRecord& agreement_key_pair(const ContainerRecord& container) {
  return container.exchange.empty() ? container.sign : container.exchange;
}

// The session key `key_id` of that container; null when there is none.
inline SessionKey* find_session_key(TokenState& state, uint16_t app_id, uint16_t container_id, uint32_t key_id) {
  auto it = state.runtime.session_keys.find(key_id);
  if (it == state.runtime.session_keys.end()) return nullptr;
  SessionKey& key = it->second;
  const bool bound = key.app_id != 0 || key.container_id != 0;
  if (bound && (key.app_id != app_id || key.container_id != container_id)) return nullptr;
  return &key;
}

// Keeps `key` as a session key of the container; its id, or 0 when the token holds no more keys.
inline uint32_t add_container_key(TokenState& state, uint16_t app_id, uint16_t container_id, uint32_t alg_id,
                                  Bytes key) {
  SessionKey session;
  session.alg_id = alg_id;
  session.key = std::move(key);
  session.app_id = app_id;
  session.container_id = container_id;
  return add_session_key(state.runtime, std::move(session));
}

// Algorithm families by the high bits of the identifier.
constexpr uint32_t kFamilySm1 = 0x100;
constexpr uint32_t kFamilySsf33 = 0x200;
constexpr uint32_t kFamilySm4 = 0x400;
inline uint32_t algorithm_family(uint32_t alg_id) { return (alg_id & ~0xFFFu) != 0 ? 0 : alg_id & 0xF00u; }

// The token keeps only SM4 session keys; SM1 and SSF33 identifiers are refused as not offered.
inline uint16_t session_algorithm_status(uint32_t alg_id) {
  const uint32_t family = algorithm_family(alg_id);
  if (family == kFamilySm1 || family == kFamilySsf33) return kSwUnsupportedAlgorithm;
  return family == kFamilySm4 ? kSwOk : kSwWrongData;
}

}  // namespace softtoken
