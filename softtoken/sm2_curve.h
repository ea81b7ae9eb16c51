// Point and scalar arithmetic on the SM2 curve (sm2p256v1), on OpenSSL: points as
// 64 bytes X || Y and scalars as 32 bytes, big-endian. Every point that comes in is checked to
// lie on the curve.
#pragma once

#include <optional>

#include "bytes.h"
#include "key_crypto.h"

namespace softtoken {

// [k]P1 + P2: a missing k counts as 1, a missing P1 as the base point G, a missing P2 as the point
// at infinity. nullopt for a point off the curve or a result at infinity.
std::optional<Bytes> sm2_mult_add(const std::optional<Bytes>& k, const std::optional<Bytes>& p1,
                                  const std::optional<Bytes>& p2);
// (k1 * k2 + k3) mod n: a missing k1 counts as 1, a missing k3 as 0.
std::optional<Bytes> sm2_mod_mult_add(const std::optional<Bytes>& k1, const Bytes& k2, const std::optional<Bytes>& k3);

// The key derivation function of the SM2 standard over SM3: `length` bytes.
Bytes sm2_kdf(const Bytes& z, size_t length);

}  // namespace softtoken
