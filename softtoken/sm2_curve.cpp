/*
 * Wraps OpenSSL arithmetic on the SM2 curve with byte-string inputs and outputs. Each call builds
 * its own group and BN_CTX. Inputs are converted with number and to_point, the arithmetic is done,
 * and the result is converted back with fixed_bytes or from_point. The unique_ptr aliases free
 * every object on each return path, and the scalars are freed with BN_clear_free so they are
 * wiped. sm2_kdf hashes its input with a counter until the requested length is reached.
 */
#include "sm2_curve.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "sm_crypto.h"

namespace softtoken {

namespace {

using Group = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using Point = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;
using Number = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using Context = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

Group sm2_group() { return Group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free); }

Number number(const Bytes& bytes) {
  // The bytes are read as a big-endian unsigned number; the pointer is null if allocation fails.
  return Number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), BN_clear_free);
}

Number new_number() { return Number(BN_new(), BN_clear_free); }

Bytes fixed_bytes(const BIGNUM* n, size_t width) {
  Bytes out(width, 0);
  // BN_bn2binpad left-pads with zeros and fails when the number is wider than width, which gives
  // an empty result.
  if (BN_bn2binpad(n, out.data(), static_cast<int>(width)) < 0) out.clear();
  return out;
}

// A point from X || Y; null when it is not on the curve.
Point to_point(const EC_GROUP* group, const Bytes& xy, BN_CTX* ctx) {
  Point point(EC_POINT_new(group), EC_POINT_free);
  if (!point || xy.size() != kSm2PointSize) return Point(nullptr, EC_POINT_free);
  // The 0x04 prefix marks the uncompressed X || Y encoding that EC_POINT_oct2point expects.
  Bytes encoded(1, 0x04);
  encoded.insert(encoded.end(), xy.begin(), xy.end());
  if (EC_POINT_oct2point(group, point.get(), encoded.data(), encoded.size(), ctx) != 1 ||
      EC_POINT_is_on_curve(group, point.get(), ctx) != 1) {
    return Point(nullptr, EC_POINT_free);
  }
  return point;
}

std::optional<Bytes> from_point(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx) {
  if (EC_POINT_is_at_infinity(group, point) == 1) return std::nullopt;
  Bytes encoded(1 + kSm2PointSize, 0);
  if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(), ctx) !=
      encoded.size()) {
    return std::nullopt;
  }
  // The 0x04 prefix is dropped, which leaves 64 bytes X || Y.
  return Bytes(encoded.begin() + 1, encoded.end());
}

}  // namespace

std::optional<Bytes> sm2_mult_add(const std::optional<Bytes>& k, const std::optional<Bytes>& p1,
                                  const std::optional<Bytes>& p2) {
  Group group = sm2_group();
  Context ctx(BN_CTX_new(), BN_CTX_free);
  if (!group || !ctx) return std::nullopt;
  const EC_GROUP* g = group.get();
  // A missing k becomes the scalar 1; the 32-byte size rule applies only to a k that is given.
  Number scalar = k ? number(*k) : Number(BN_dup(BN_value_one()), BN_clear_free);
  if (!scalar || (k && k->size() != kSm2ScalarSize)) return std::nullopt;
  Point base(nullptr, EC_POINT_free);
  if (p1) {
    base = to_point(g, *p1, ctx.get());
    if (!base) return std::nullopt;
  }
  Point result(EC_POINT_new(g), EC_POINT_free);
  if (!result) return std::nullopt;
  // [k]P1, or [k]G through the generator form when P1 is missing.
  const int ok = base ? EC_POINT_mul(g, result.get(), nullptr, base.get(), scalar.get(), ctx.get())
                      : EC_POINT_mul(g, result.get(), scalar.get(), nullptr, nullptr, ctx.get());
  if (ok != 1) return std::nullopt;
  if (p2) {
    Point addend = to_point(g, *p2, ctx.get());
    // The addend gets the same on-curve check as P1.
    if (!addend || EC_POINT_add(g, result.get(), result.get(), addend.get(), ctx.get()) != 1) return std::nullopt;
  }
  // A sum at infinity, for example P2 = −[k]P1, comes back as nullopt.
  return from_point(g, result.get(), ctx.get());
}

std::optional<Bytes> sm2_mod_mult_add(const std::optional<Bytes>& k1, const Bytes& k2, const std::optional<Bytes>& k3) {
  Group group = sm2_group();
  Context ctx(BN_CTX_new(), BN_CTX_free);
  if (!group || !ctx) return std::nullopt;
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  Number a = k1 ? number(*k1) : Number(BN_dup(BN_value_one()), BN_clear_free);
  Number b = number(k2);
  Number c = k3 ? number(*k3) : new_number();
  Number product = new_number(), sum = new_number();
  if (!a || !b || !c || !product || !sum) return std::nullopt;
  if (!k3) BN_zero(c.get());
  // The reduction is modulo the group order n, not the field prime, since the results are scalars.
  if (BN_mod_mul(product.get(), a.get(), b.get(), order, ctx.get()) != 1 ||
      BN_mod_add(sum.get(), product.get(), c.get(), order, ctx.get()) != 1) {
    return std::nullopt;
  }
  // For example, a sum of 5 becomes 31 zero bytes followed by 0x05.
  return fixed_bytes(sum.get(), kSm2ScalarSize);
}

Bytes sm2_kdf(const Bytes& z, size_t length) {
  Bytes out;
  // Each round hashes z followed by a 4-byte big-endian counter that starts at 1, and adds 32
  // bytes to the output. For example, a length of 48 takes two rounds, 64 bytes, which are cut to
  // 48.
  for (uint32_t counter = 1; out.size() < length; ++counter) {
    Bytes input = z;
    input.push_back(static_cast<uint8_t>(counter >> 24));
    input.push_back(static_cast<uint8_t>(counter >> 16));
    input.push_back(static_cast<uint8_t>(counter >> 8));
    input.push_back(static_cast<uint8_t>(counter));
    const Bytes block = sm3(input);
    OPENSSL_cleanse(input.data(), input.size());
    out.insert(out.end(), block.begin(), block.end());
  }
  // A length of 0 skips the loop and yields an empty key.
  out.resize(length);
  return out;
}

}  // namespace softtoken
