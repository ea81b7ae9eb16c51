// The key-pair slots of a container as the key commands fill them: SM2 pairs in the raw forms
// (32-byte private key, 64-byte X || Y), RSA pairs as a DER private key and the modulus followed by
// a 4-byte exponent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "key_crypto.h"
#include "object_state.h"

namespace softtoken {

KeyPairRecord key_pair_record(uint32_t kind, uint32_t bits, RawKeyPair&& raw);
std::optional<KeyPairRecord> new_sm2_key_pair();

// A container as a token is shipped: an SM2 signing and an SM2 encryption pair.
std::optional<ContainerRecord> shipped_container(const std::string& name, uint16_t id);

// The public key of a slot in hex (empty for an empty slot).
std::string public_key_hex(const KeyPairRecord& slot);

}  // namespace softtoken
