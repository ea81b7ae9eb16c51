// The token's public-key cryptography on OpenSSL 3: SM2 key pairs, signatures over a given e,
// encryption in the token's ciphertext form (C1 as X and Y, C3, C2), the signer's Z value; RSA
// key pairs of 1024 and 2048 bits with PKCS#1 v1.5 signatures and key wrapping and the raw public
// operation. Raw key forms: an SM2 private key is 32 bytes, a public key 64 bytes X || Y; an RSA
// private key is its DER form, a public key the modulus followed by a 4-byte exponent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bytes.h"

namespace softtoken {

constexpr size_t kSm2ScalarSize = 32;
constexpr size_t kSm2PointSize = 64;
constexpr size_t kSm2DigestSize = 32;
constexpr size_t kSm2SignatureSize = 64;  // r || s
constexpr size_t kRsaExponentSize = 4;
// The signer ID used when none is given (GM/T 0009).
extern const char kSm2DefaultId[];

// Overwrites a buffer that held secret bytes.
void wipe(Bytes& secret);

// A key pair in the raw forms above (private first, then public).
struct RawKeyPair {
  Bytes private_key;
  Bytes public_key;
};

// ---- SM2 ----
std::optional<RawKeyPair> sm2_generate();
// d * G for a valid private key (1 <= d <= n - 2); nullopt otherwise.
std::optional<Bytes> sm2_public_of(const Bytes& private_key);
// True for 64 bytes that are a point of the curve (not the point at infinity).
bool sm2_public_valid(const Bytes& public_key);
// Signs e (32 bytes) as given: r || s, 64 bytes.
std::optional<Bytes> sm2_sign(const Bytes& private_key, const Bytes& e);
bool sm2_verify(const Bytes& public_key, const Bytes& e, const Bytes& signature);
// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
Bytes sm2_z(const Bytes& public_key, const Bytes& id);

struct Sm2Cipher {
  Bytes x, y;  // C1, 32 bytes each
  Bytes hash;  // C3, 32 bytes
  Bytes c;     // C2, as long as the plaintext
};
std::optional<Sm2Cipher> sm2_encrypt(const Bytes& public_key, const Bytes& plaintext);
// The DER form OpenSSL uses, SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }:
// coordinates lose their leading zero bytes there and get them back here.
Bytes sm2_cipher_to_der(const Sm2Cipher& cipher);
std::optional<Sm2Cipher> sm2_cipher_from_der(const Bytes& der);
// nullopt when the ciphertext does not open under the key (a wrong C3 included).
std::optional<Bytes> sm2_decrypt(const Bytes& private_key, const Sm2Cipher& cipher);

// ---- RSA ----
std::optional<RawKeyPair> rsa_generate(unsigned bits);
// The public form of a DER private key.
std::optional<Bytes> rsa_public_of(const Bytes& private_der);
// Bits of a public key in the raw form (8 x the modulus size).
inline unsigned rsa_bits(const Bytes& public_key) {
  return public_key.size() > kRsaExponentSize ? static_cast<unsigned>(8 * (public_key.size() - kRsaExponentSize)) : 0;
}
// PKCS#1 v1.5 signature (block type 1) over `data` as given, without a digest.
std::optional<Bytes> rsa_sign(const Bytes& private_der, const Bytes& data);
bool rsa_verify(const Bytes& public_key, const Bytes& data, const Bytes& signature);
// PKCS#1 v1.5 encryption (block type 2) and its inverse.
std::optional<Bytes> rsa_encrypt(const Bytes& public_key, const Bytes& data);
std::optional<Bytes> rsa_decrypt(const Bytes& private_der, const Bytes& data);
// m^e mod n for an input as long as the modulus and smaller than it.
std::optional<Bytes> rsa_public_raw(const Bytes& public_key, const Bytes& input);
// A DER private key from the components of a private-key blob (big-endian, any leading zeros).
struct RsaComponents {
  Bytes n, e, d, p, q, dp, dq, qinv;
};
std::optional<Bytes> rsa_private_from(const RsaComponents& components);

}  // namespace softtoken
