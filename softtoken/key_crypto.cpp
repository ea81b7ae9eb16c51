/*
 * Maps the token's raw key forms onto OpenSSL 3 EVP keys and back, for SM2 and RSA. Raw keys
 * become EVP_PKEY objects through OSSL_PARAM builders (pkey_from), or through DER for RSA private
 * keys, and every OpenSSL object is held in a unique_ptr whose deleter is the matching free
 * function. Outputs of unknown size go through sized_output, which calls the operation twice. SM2
 * ciphertexts travel between the token's Sm2Cipher and the DER form OpenSSL produces and accepts,
 * so encryption parses that DER and decryption builds it again.
 */
#include "key_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "sm_crypto.h"

namespace softtoken {

const char kSm2DefaultId[] = "1234567812345678";

// OPENSSL_cleanse is an overwrite the compiler does not drop as a dead store; clear() then leaves
// the buffer empty, so no caller reads the wiped bytes as a key.
void wipe(Bytes& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

namespace {

// Binds an OpenSSL free function into a unique_ptr type; SecretBn uses BN_clear_free so a private
// scalar is zeroed when released.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using SecretBn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;


// A fresh group for each call; every caller checks it for null.
Group sm2_group() { return Group(EC_GROUP_new_by_curve_name(NID_sm2)); }

// The public point of a raw key, or null when it is not on the curve.
Point point_of(const EC_GROUP* group, const Bytes& public_key) {
  // Only 64-byte X || Y is accepted; the 0x04 prefix marks the uncompressed form, oct2point
  // refuses points off the curve, and the point at infinity is refused as well.
  if (public_key.size() != kSm2PointSize) return Point();
  Bytes encoded{0x04};
  encoded.insert(encoded.end(), public_key.begin(), public_key.end());
  Point p(EC_POINT_new(group));
  if (!p || EC_POINT_oct2point(group, p.get(), encoded.data(), encoded.size(), nullptr) != 1 ||
      EC_POINT_is_at_infinity(group, p.get()) == 1)
    return Point();
  return p;
}

// The uncompressed encoding is 65 bytes, 0x04 and X || Y; any other length gives an empty result,
// which callers treat as failure.
Bytes raw_of(const EC_GROUP* group, const EC_POINT* p) {
  unsigned char buf[1 + kSm2PointSize];
  if (EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, buf, sizeof buf, nullptr) != sizeof buf) return {};
  return Bytes(buf + 1, buf + sizeof buf);
}

// `selection` tells OpenSSL which parts the parameters hold: the key pair, or the public key
// alone.
Pkey pkey_from(const char* type, OSSL_PARAM_BLD* bld, int selection) {
  Params params(OSSL_PARAM_BLD_to_param(bld));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
    return Pkey();
  return Pkey(key);
}

// A null private_key gives a public-only key; with a private key both parts go in, and the public
// point must be the one that belongs to d, so callers pass a derived point.
Pkey sm2_key(const Bytes* private_key, const Bytes& public_key) {
  Bytes encoded{0x04};
  encoded.insert(encoded.end(), public_key.begin(), public_key.end());
  ParamBld bld(OSSL_PARAM_BLD_new());
  SecretBn d(private_key ? BN_bin2bn(private_key->data(), static_cast<int>(private_key->size()), nullptr) : nullptr);
  if (!bld || (private_key && !d) ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()) != 1 ||
      (d && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1))
    return Pkey();
  return pkey_from("SM2", bld.get(), private_key ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
}

// The public point is derived first, so the range check of sm2_public_of also guards every
// private-key operation; an out-of-range d gives a null key.
Pkey sm2_private_key(const Bytes& private_key) {
  auto public_key = sm2_public_of(private_key);
  return public_key ? sm2_key(&private_key, *public_key) : Pkey();
}

// ---- the DER form of SM2 ciphertexts: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }

void der_length(Bytes& out, size_t n) {
  // Short form below 128, 0x81 plus one byte up to 255, 0x82 plus two bytes above: 200 gives 81
  // C8, 300 gives 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
}

void der_item(Bytes& out, uint8_t tag, const uint8_t* p, size_t n) {
  out.push_back(tag);
  der_length(out, n);
  out.insert(out.end(), p, p + n);
}

// Leading zero bytes are dropped, keeping at least one, and a 0 is put back in front when the top
// bit is set, so the INTEGER stays non-negative: 00 00 9F .. becomes 00 9F .., while a 32-byte
// value starting 80 gets a 33-byte body.
void der_integer(Bytes& out, const Bytes& value) {
  size_t skip = 0;
  while (skip + 1 < value.size() && value[skip] == 0) ++skip;
  Bytes body;
  if (value[skip] & 0x80) body.push_back(0);
  body.insert(body.end(), value.begin() + static_cast<std::ptrdiff_t>(skip), value.end());
  der_item(out, 0x02, body.data(), body.size());
}

// Reads one item of `tag`; false on any inconsistency.
bool der_read(const Bytes& in, size_t* pos, uint8_t tag, const uint8_t** body, size_t* n) {
  size_t i = *pos;
  if (i + 2 > in.size() || in[i] != tag) return false;
  size_t length = in[i + 1];
  i += 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 2 || i + count > in.size()) return false;
    length = 0;
    for (size_t k = 0; k < count; ++k) length = length << 8 | in[i + k];
    i += count;
  }
  // i is at most in.size() here, so the subtraction cannot wrap, and a length that runs past the
  // input is refused.
  if (length > in.size() - i) return false;
  *body = in.data() + i;
  *n = length;
  *pos = i + length;
  return true;
}

// A non-negative INTEGER of at most 32 value bytes, left-padded to 32.
bool der_read_coordinate(const Bytes& in, size_t* pos, Bytes* out) {
  const uint8_t* p = nullptr;
  size_t n = 0;
  if (!der_read(in, pos, 0x02, &p, &n) || n == 0 || (p[0] & 0x80)) return false;
  while (n > 1 && p[0] == 0) {
    ++p;
    --n;
  }
  if (n > 32) return false;
  out->assign(32 - n, 0);
  out->insert(out->end(), p, p + n);
  return true;
}

}  // namespace

// Items go in the order x, y, C3, C2 inside one SEQUENCE, the order sm2_cipher_from_der reads
// back.
Bytes sm2_cipher_to_der(const Sm2Cipher& c) {
  Bytes body;
  der_integer(body, c.x);
  der_integer(body, c.y);
  der_item(body, 0x04, c.hash.data(), c.hash.size());
  der_item(body, 0x04, c.c.data(), c.c.size());
  Bytes out;
  der_item(out, 0x30, body.data(), body.size());
  return out;
}

// The SEQUENCE must take the whole input and C2 must end its body exactly, so trailing bytes at
// either level are refused; C3 must be 32 bytes, while an empty C2 passes here and is refused by
// sm2_decrypt.
std::optional<Sm2Cipher> sm2_cipher_from_der(const Bytes& der) {
  size_t pos = 0;
  const uint8_t* p = nullptr;
  size_t n = 0;
  if (!der_read(der, &pos, 0x30, &p, &n) || pos != der.size()) return std::nullopt;
  const Bytes body(p, p + n);
  Sm2Cipher c;
  size_t i = 0;
  if (!der_read_coordinate(body, &i, &c.x) || !der_read_coordinate(body, &i, &c.y)) return std::nullopt;
  if (!der_read(body, &i, 0x04, &p, &n) || n != kSm2DigestSize) return std::nullopt;
  c.hash.assign(p, p + n);
  if (!der_read(body, &i, 0x04, &p, &n) || i != body.size()) return std::nullopt;
  c.c.assign(p, p + n);
  return c;
}

namespace {

// Runs an EVP_PKEY operation that sizes its output first.
template <typename Op>
std::optional<Bytes> sized_output(EVP_PKEY_CTX* ctx, Op op, const Bytes& in) {
  size_t n = 0;
  if (op(ctx, nullptr, &n, in.data(), in.size()) != 1) return std::nullopt;
  Bytes out(n);
  if (op(ctx, out.data(), &n, in.data(), in.size()) != 1) {
    wipe(out);
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

}  // namespace

// ---- SM2 ----

std::optional<RawKeyPair> sm2_generate() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1) return std::nullopt;
  Pkey owned(key);
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return std::nullopt;
  SecretBn secret(d);
  RawKeyPair pair;
  pair.private_key.assign(kSm2ScalarSize, 0);
  if (BN_bn2binpad(d, pair.private_key.data(), kSm2ScalarSize) != kSm2ScalarSize) return std::nullopt;
  auto public_key = sm2_public_of(pair.private_key);
  if (!public_key) return std::nullopt;
  pair.public_key = *public_key;
  return pair;
}

std::optional<Bytes> sm2_public_of(const Bytes& private_key) {
  if (private_key.size() != kSm2ScalarSize) return std::nullopt;
  Group group = sm2_group();
  SecretBn d(BN_bin2bn(private_key.data(), static_cast<int>(private_key.size()), nullptr));
  // limit becomes n - 1, and d >= limit is refused, which leaves 1 <= d <= n - 2.
  Bn limit(BN_dup(group ? EC_GROUP_get0_order(group.get()) : nullptr));
  if (!group || !d || !limit || BN_sub_word(limit.get(), 1) != 1) return std::nullopt;
  // 1 <= d <= n - 2
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), limit.get()) >= 0) return std::nullopt;
  Point p(EC_POINT_new(group.get()));
  if (!p || EC_POINT_mul(group.get(), p.get(), d.get(), nullptr, nullptr, nullptr) != 1) return std::nullopt;
  Bytes raw = raw_of(group.get(), p.get());
  if (raw.empty()) return std::nullopt;
  return raw;
}

bool sm2_public_valid(const Bytes& public_key) {
  Group group = sm2_group();
  return group && point_of(group.get(), public_key) != nullptr;
}

// e is signed as given: no Z value and no SM3 are applied here, so the caller must pass the
// finished digest. OpenSSL answers with a DER ECDSA-Sig, whose r and s are unpacked and each
// padded to 32 bytes.
std::optional<Bytes> sm2_sign(const Bytes& private_key, const Bytes& e) {
  if (e.size() != kSm2DigestSize) return std::nullopt;
  Pkey key = sm2_private_key(private_key);
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return std::nullopt;
  auto der = sized_output(ctx.get(), EVP_PKEY_sign, e);
  if (!der) return std::nullopt;
  const unsigned char* p = der->data();
  Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der->size())));
  if (!sig) return std::nullopt;
  Bytes out(kSm2SignatureSize);
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32)
    return std::nullopt;
  return out;
}

// Rebuilds the DER ECDSA-Sig from r || s, since that is the form OpenSSL checks; the public key is
// validated before any OpenSSL object is made.
bool sm2_verify(const Bytes& public_key, const Bytes& e, const Bytes& signature) {
  if (e.size() != kSm2DigestSize || signature.size() != kSm2SignatureSize || !sm2_public_valid(public_key)) return false;
  Sig sig(ECDSA_SIG_new());
  Bn r(BN_bin2bn(signature.data(), 32, nullptr)), s(BN_bin2bn(signature.data() + 32, 32, nullptr));
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
  // ECDSA_SIG_set0 has taken ownership of r and s, so they are released from their unique_ptrs;
  // otherwise they would be freed twice.
  r.release();
  s.release();
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_length <= 0) return false;
  const Bytes encoded(der, der + der_length);
  OPENSSL_free(der);
  Pkey key = sm2_key(nullptr, public_key);
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), encoded.data(), encoded.size(), e.data(), e.size()) == 1;
}

// ENTL is the ID length in bits, two bytes big-endian; the limit of 0x1FFF bytes keeps it within
// 16 bits (0x1FFF * 8 = 0xFFF8). A 16-byte ID gives ENTL 128, bytes 00 80. Bad input gives an
// empty result, not a digest.
Bytes sm2_z(const Bytes& public_key, const Bytes& id) {
  Group group = sm2_group();
  Bn a(BN_new()), b(BN_new());
  if (!group || !a || !b || public_key.size() != kSm2PointSize || id.size() > 0x1FFF ||
      EC_GROUP_get_curve(group.get(), nullptr, a.get(), b.get(), nullptr) != 1)
    return {};
  const size_t entl = id.size() * 8;
  Bytes m{static_cast<uint8_t>(entl >> 8), static_cast<uint8_t>(entl)};
  m.insert(m.end(), id.begin(), id.end());
  Bytes field(32);
  for (const BIGNUM* v : {a.get(), b.get()}) {
    BN_bn2binpad(v, field.data(), 32);
    m.insert(m.end(), field.begin(), field.end());
  }
  const Bytes g = raw_of(group.get(), EC_GROUP_get0_generator(group.get()));
  m.insert(m.end(), g.begin(), g.end());
  m.insert(m.end(), public_key.begin(), public_key.end());
  return sm3(m);
}

// OpenSSL writes the ciphertext in DER, which is parsed into the token's form; C2 must come out as
// long as the plaintext.
std::optional<Sm2Cipher> sm2_encrypt(const Bytes& public_key, const Bytes& plaintext) {
  if (plaintext.empty() || !sm2_public_valid(public_key)) return std::nullopt;
  Pkey key = sm2_key(nullptr, public_key);
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return std::nullopt;
  auto der = sized_output(ctx.get(), EVP_PKEY_encrypt, plaintext);
  if (!der) return std::nullopt;
  auto cipher = sm2_cipher_from_der(*der);
  if (!cipher || cipher->c.size() != plaintext.size()) return std::nullopt;
  return cipher;
}

// The struct is turned back into DER for OpenSSL, which also checks C3 against the recovered
// plaintext.
std::optional<Bytes> sm2_decrypt(const Bytes& private_key, const Sm2Cipher& cipher) {
  if (cipher.x.size() != 32 || cipher.y.size() != 32 || cipher.hash.size() != kSm2DigestSize || cipher.c.empty())
    return std::nullopt;
  Pkey key = sm2_private_key(private_key);
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return std::nullopt;
  return sized_output(ctx.get(), EVP_PKEY_decrypt, sm2_cipher_to_der(cipher));
}

// ---- RSA ----

namespace {

// The DER must hold an RSA private key; anything else gives a null key.
Pkey rsa_private_key(const Bytes& der) {
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  return Pkey(key);
}

// The last 4 bytes are the exponent and the rest the modulus: 132 bytes give a 128-byte (1024-bit)
// modulus; a zero exponent is refused.
Pkey rsa_public_key(const Bytes& public_key) {
  if (public_key.size() <= kRsaExponentSize) return Pkey();
  const size_t m = public_key.size() - kRsaExponentSize;
  Bn n(BN_bin2bn(public_key.data(), static_cast<int>(m), nullptr));
  Bn e(BN_bin2bn(public_key.data() + m, kRsaExponentSize, nullptr));
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!n || !e || !bld || BN_is_zero(e.get()) || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    return Pkey();
  return pkey_from("RSA", bld.get(), EVP_PKEY_PUBLIC_KEY);
}

// The modulus is written at its own byte length and the exponent left-padded to 4 bytes; an
// exponent longer than 4 bytes makes BN_bn2binpad fail and gives nullopt.
std::optional<Bytes> public_form(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return std::nullopt;
  Bn owned_n(n);
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) return std::nullopt;
  Bn owned_e(e);
  const int m = BN_num_bytes(n);
  Bytes out(static_cast<size_t>(m) + kRsaExponentSize);
  if (BN_bn2binpad(n, out.data(), m) != m || BN_bn2binpad(e, out.data() + m, kRsaExponentSize) != kRsaExponentSize)
    return std::nullopt;
  return out;
}

// `init` selects the operation, and the padding is set only after it, on the initialised context.
PkeyCtx rsa_ctx(EVP_PKEY* key, int padding, int (*init)(EVP_PKEY_CTX*)) {
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
  if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return PkeyCtx();
  return ctx;
}

}  // namespace

// rsa_bits counts the bytes of the written modulus, so the final check also refuses a key whose
// modulus is shorter than bits / 8 bytes. The DER private key is copied out and OpenSSL's copy
// cleared before it is freed.
std::optional<RawKeyPair> rsa_generate(unsigned bits) {
  if (bits != 1024 && bits != 2048) return std::nullopt;
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  if (!key) return std::nullopt;
  unsigned char* der = nullptr;
  const int length = i2d_PrivateKey(key.get(), &der);
  if (length <= 0) return std::nullopt;
  RawKeyPair pair;
  pair.private_key.assign(der, der + length);
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  auto public_key = public_form(key.get());
  if (!public_key || rsa_bits(*public_key) != bits) return std::nullopt;
  pair.public_key = *public_key;
  return pair;
}

std::optional<Bytes> rsa_public_of(const Bytes& private_der) {
  Pkey key = rsa_private_key(private_der);
  return key ? public_form(key.get()) : std::nullopt;
}

// No digest is set on the context, so `data` is padded and signed as given.
std::optional<Bytes> rsa_sign(const Bytes& private_der, const Bytes& data) {
  Pkey key = rsa_private_key(private_der);
  PkeyCtx ctx = rsa_ctx(key.get(), RSA_PKCS1_PADDING, EVP_PKEY_sign_init);
  return ctx ? sized_output(ctx.get(), EVP_PKEY_sign, data) : std::nullopt;
}

bool rsa_verify(const Bytes& public_key, const Bytes& data, const Bytes& signature) {
  Pkey key = rsa_public_key(public_key);
  PkeyCtx ctx = rsa_ctx(key.get(), RSA_PKCS1_PADDING, EVP_PKEY_verify_init);
  return ctx && EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

std::optional<Bytes> rsa_encrypt(const Bytes& public_key, const Bytes& data) {
  Pkey key = rsa_public_key(public_key);
  PkeyCtx ctx = rsa_ctx(key.get(), RSA_PKCS1_PADDING, EVP_PKEY_encrypt_init);
  return ctx ? sized_output(ctx.get(), EVP_PKEY_encrypt, data) : std::nullopt;
}

std::optional<Bytes> rsa_decrypt(const Bytes& private_der, const Bytes& data) {
  Pkey key = rsa_private_key(private_der);
  PkeyCtx ctx = rsa_ctx(key.get(), RSA_PKCS1_PADDING, EVP_PKEY_decrypt_init);
  return ctx ? sized_output(ctx.get(), EVP_PKEY_decrypt, data) : std::nullopt;
}

// The input must be exactly as long as the modulus (the public key minus its 4 exponent bytes),
// and no padding is added.
std::optional<Bytes> rsa_public_raw(const Bytes& public_key, const Bytes& input) {
  if (input.size() + kRsaExponentSize != public_key.size()) return std::nullopt;
  Pkey key = rsa_public_key(public_key);
  PkeyCtx ctx = rsa_ctx(key.get(), RSA_NO_PADDING, EVP_PKEY_encrypt_init);
  return ctx ? sized_output(ctx.get(), EVP_PKEY_encrypt, input) : std::nullopt;
}

std::optional<Bytes> rsa_private_from(const RsaComponents& c) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld) return std::nullopt;
  // Each BIGNUM stays alive in `values` until pkey_from has built the parameters; SecretBn clears
  // the private parts when `values` goes away.
  std::vector<SecretBn> values;
  const std::pair<const char*, const Bytes*> fields[] = {
      {OSSL_PKEY_PARAM_RSA_N, &c.n},           {OSSL_PKEY_PARAM_RSA_E, &c.e},
      {OSSL_PKEY_PARAM_RSA_D, &c.d},           {OSSL_PKEY_PARAM_RSA_FACTOR1, &c.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, &c.q},     {OSSL_PKEY_PARAM_RSA_EXPONENT1, &c.dp},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &c.dq},  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &c.qinv}};
  for (const auto& field : fields) {
    values.emplace_back(BN_bin2bn(field.second->data(), static_cast<int>(field.second->size()), nullptr));
    if (!values.back() || OSSL_PARAM_BLD_push_BN(bld.get(), field.first, values.back().get()) != 1)
      return std::nullopt;
  }
  Pkey key = pkey_from("RSA", bld.get(), EVP_PKEY_KEYPAIR);
  if (!key) return std::nullopt;
  // The parts must make one consistent key pair.
  PkeyCtx check(EVP_PKEY_CTX_new(key.get(), nullptr));
  // The pairwise check tests that the public and private parts belong together, so a blob with
  // mixed or damaged parts is refused.
  if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return std::nullopt;
  unsigned char* der = nullptr;
  const int length = i2d_PrivateKey(key.get(), &der);
  if (length <= 0) return std::nullopt;
  Bytes out(der, der + length);
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  return out;
}

}  // namespace softtoken
