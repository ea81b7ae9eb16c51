// The SM2 key agreement of the SM2 standard (key exchange protocol): each side combines its own
// static and ephemeral keys with the peer's, and both arrive at the same shared point W, the
// same key K = KDF(xW || yW || ZA || ZB, klen) and the same optional confirmation values
// S(0x02) = SM3(0x02 || yW || SM3(xW || ZA || ZB || x1 || y1 || x2 || y2)) and S(0x03) (likewise
// with 0x03), where (x1, y1) is the initiator's ephemeral point and (x2, y2) the responder's. The
// responder sends S(0x02) as SB and the initiator checks it as S1; the initiator sends S(0x03) as
// SA and the responder checks it as S2.
#pragma once

#include <optional>

#include "bytes.h"

namespace softtoken {

struct Sm2AgreementSide {
  Bytes private_key;      // d (32 bytes)
  Bytes ephemeral;        // r (32 bytes)
  Bytes ephemeral_point;  // R = [r]G (64 bytes)
};

struct Sm2AgreementPeer {
  Bytes public_key;       // P (64 bytes)
  Bytes ephemeral_point;  // R (64 bytes)
};

struct Sm2Agreement {
  Bytes key;
  Bytes confirm_02;  // SB from the responder, S1 at the initiator
  Bytes confirm_03;  // SA from the initiator, S2 at the responder
};

// `za` is always the initiator's Z and `zb` the responder's. nullopt for a peer point off the
// curve or a shared point at infinity.
std::optional<Sm2Agreement> sm2_agree(const Sm2AgreementSide& own, const Sm2AgreementPeer& peer, bool own_is_initiator,
                                      const Bytes& za, const Bytes& zb, size_t key_length);

// x̄ = 2^127 + (x mod 2^127) of a point's X coordinate, as a 32-byte scalar.
Bytes sm2_agreement_x_bar(const Bytes& point);

}  // namespace softtoken
