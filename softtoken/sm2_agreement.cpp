/*
 * Computes one side's result of an SM2 key agreement. A combined scalar t is formed from the
 * side's own static and ephemeral keys, and a combined point from the peer's public key and
 * ephemeral point. The shared point is [t] times that combined point. The key and both
 * confirmation hashes are derived from its coordinates. The scalar t, the KDF input and the shared
 * point are wiped with OPENSSL_cleanse once they have been used.
 */
#include "sm2_agreement.h"

#include <openssl/crypto.h>

#include "sm2_curve.h"
#include "sm_crypto.h"

namespace softtoken {

namespace {

Bytes join(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
  return out;
}

}  // namespace

Bytes sm2_agreement_x_bar(const Bytes& point) {
  Bytes x_bar(kSm2ScalarSize, 0);
  // Bytes 16 to 31 of the point are the low 128 bits of big-endian X. Setting the top bit of byte
  // 16 then adds 2^127. For example, an X whose last 16 bytes are all zero gives x̄ with byte 16
  // equal to 0x80 and the rest zero. The size is not checked here; sm2_agree checks it first.
  for (size_t i = 16; i < kSm2ScalarSize; ++i) x_bar[i] = point[i];
  x_bar[16] = static_cast<uint8_t>(x_bar[16] | 0x80);
  return x_bar;
}

std::optional<Sm2Agreement> sm2_agree(const Sm2AgreementSide& own, const Sm2AgreementPeer& peer, bool own_is_initiator,
                                      const Bytes& za, const Bytes& zb, size_t key_length) {
  // Every size is checked before any arithmetic, since sm2_agreement_x_bar reads point bytes
  // unchecked.
  if (own.ephemeral_point.size() != kSm2PointSize || peer.ephemeral_point.size() != kSm2PointSize ||
      peer.public_key.size() != kSm2PointSize || own.private_key.size() != kSm2ScalarSize ||
      own.ephemeral.size() != kSm2ScalarSize) {
    return std::nullopt;
  }
  // t = (d + x̄own * r) mod n; W = [t](Ppeer + [x̄peer]Rpeer) (cofactor 1).
  auto t = sm2_mod_mult_add(sm2_agreement_x_bar(own.ephemeral_point), own.ephemeral, own.private_key);
  if (!t) return std::nullopt;
  // Both peer points pass the on-curve check inside sm2_mult_add, and a bad point ends the
  // agreement here.
  auto combined = sm2_mult_add(sm2_agreement_x_bar(peer.ephemeral_point), peer.ephemeral_point, peer.public_key);
  if (!combined) return std::nullopt;
  // With no addend this is [t] times the combined point, and it is nullopt when the shared point
  // is at infinity.
  auto shared = sm2_mult_add(*t, *combined, std::nullopt);
  OPENSSL_cleanse(t->data(), t->size());
  if (!shared) return std::nullopt;

  const Bytes xw(shared->begin(), shared->begin() + kSm2ScalarSize);
  const Bytes yw(shared->begin() + kSm2ScalarSize, shared->end());
  // The ephemeral points are ordered by role, and za and zb are fixed by role, so both sides hash
  // identical input.
  const Bytes& initiator_point = own_is_initiator ? own.ephemeral_point : peer.ephemeral_point;
  const Bytes& responder_point = own_is_initiator ? peer.ephemeral_point : own.ephemeral_point;
  Sm2Agreement result;
  Bytes kdf_input = join({&xw, &yw, &za, &zb});
  result.key = sm2_kdf(kdf_input, key_length);
  OPENSSL_cleanse(kdf_input.data(), kdf_input.size());
  // Each 64-byte point adds X then Y, so the hash input is xW || ZA || ZB || x1 || y1 || x2 || y2.
  const Bytes inner = sm3(join({&xw, &za, &zb, &initiator_point, &responder_point}));
  const Bytes tag_02{0x02}, tag_03{0x03};
  result.confirm_02 = sm3(join({&tag_02, &yw, &inner}));
  result.confirm_03 = sm3(join({&tag_03, &yw, &inner}));
  OPENSSL_cleanse(shared->data(), shared->size());
  return result;
}

}  // namespace softtoken
