/*
 * Builds key-pair slot records from newly generated raw keys: new_sm2_key_pair wraps one generated
 * SM2 pair as a 256-bit slot, and shipped_container fills both slots of a new container with such
 * pairs.
 */
#include "key_slots.h"

namespace softtoken {

KeyPairRecord key_pair_record(uint32_t kind, uint32_t bits, RawKeyPair&& raw) {
  KeyPairRecord record;
  record.kind = kind;
  record.bits = bits;
  // The key buffers are moved out of raw, so the caller's pair is left empty.
  record.private_key = std::move(raw.private_key);
  record.public_key = std::move(raw.public_key);
  return record;
}

std::optional<KeyPairRecord> new_sm2_key_pair() {
  auto raw = sm2_generate();
  if (!raw) return std::nullopt;
  return key_pair_record(KeyPairRecord::kSm2, 256, std::move(*raw));
}

std::optional<ContainerRecord> shipped_container(const std::string& name, uint16_t id) {
  auto sign = new_sm2_key_pair();
  auto exchange = new_sm2_key_pair();
  // Both pairs are generated before this check, and a failure of either one yields no container.
  if (!sign || !exchange) return std::nullopt;
  ContainerRecord container;
  container.name = name;
  container.id = id;
  container.sign = std::move(*sign);
  container.exchange = std::move(*exchange);
  return container;
}

std::string public_key_hex(const KeyPairRecord& slot) { return slot.empty() ? std::string() : to_hex(slot.public_key); }

}  // namespace softtoken
