// Key commands: each container has a signing and an encryption key-pair slot, SM2 or RSA. The
// token generates, imports and uses those keys, works with external public keys, and makes
// session keys that it hands out wrapped under a public key and keeps by id.
//
// What this token does where the host side leaves the meaning open:
// - "RSASignData" and "RSAVerify" take P1 = P2 = 2 only: a PKCS#1 v1.5 signature (block type 1)
//   over the data as given, without a digest (at most k - 11 bytes).
// - "ECCSignData": mode 2 signs the 32 data bytes as the digest e; mode 1 takes a signer ID and a
//   message and signs e = SM3(Z || message) with Z from the container's signing key and that ID;
//   other modes are refused (0x6A86). The first four answer bytes are the key size, 256.
// - "ECCVerify" verifies a signature over the 32 data bytes taken as e.
// - "GenECCKeyPairEx" answers, after the new public key, Z for the default signer ID
//   "1234567812345678": the value a signer with that key hashes in front of its message.
// - "ImportECCKeyPair" and "ImportECCKeyPair2" both import an enveloped SM2 pair as the
//   container's encryption pair: the symmetric key (SGD_SM4_ECB) is SM2-encrypted to the signing
//   key, and the 64 encrypted private-key bytes are the 32-byte key right-aligned behind 32 zero
//   bytes, SM4-ECB encrypted; the public key must belong to the private key.
// - "ImportRSAKeyPair": the symmetric key is PKCS#1 v1.5 wrapped under the RSA signing key; the
//   encrypted key pair is an RSAPRIVATEKEYBLOB (AlgID and BitLen little-endian as on the host,
//   big-endian values right-aligned in their fields) padded to whole blocks (PKCS#7) and SM4-ECB
//   encrypted. It becomes the encryption pair.
// - Session keys are 16 random bytes for the SM4 algorithm ids, bound to the container.
// - Generation, import, signing with the container's keys and decryption with them need the
//   application's user PIN (0x6982 otherwise); a container holds keys of one algorithm, so a key
//   of the other algorithm is refused (0x6985); an empty key slot gives 0x6A88.
#include <cstdint>
#include <cstring>

#include "command_reader.h"
#include "crypto.h"
#include "dispatcher.h"
#include "key_crypto.h"
#include "key_slots.h"
#include "security_state.h"
#include "sm_crypto.h"
#include "status_words.h"
#include "token_objects.h"

namespace softtoken {

namespace {

constexpr uint16_t kSwConditionsNotSatisfied = 0x6985;  // a key of the other algorithm
constexpr uint16_t kSwWrongP1P2 = 0x6A86;

constexpr uint8_t kRsaSignParameter = 2;
constexpr uint8_t kSignDigest = 2;
constexpr uint8_t kSignMessage = 1;
constexpr uint32_t kSm2Bits = 256;
constexpr uint32_t kSgdSm2Envelope = 0x00020400;
constexpr uint32_t kSgdSm4Ecb = 0x00000401;
constexpr size_t kSessionKeySize = 16;
constexpr size_t kEccPublicRecordSize = 68;
constexpr size_t kEncryptedScalarSize = 64;

Response sw(uint16_t word) { return Response{{}, word}; }
Response answer(Bytes data) { return Response{std::move(data), kSwOk}; }

// Command data field by field, as values: a field that is missing reads as zero or empty and
// leaves the reader failed.
class Reader {
 public:
  explicit Reader(const Bytes& data) : in_(data) {}
  uint32_t u16() {
    uint16_t v = 0;
    in_.u16(&v);
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    in_.u32(&v);
    return v;
  }
  Bytes bytes(size_t n) {
    Bytes out;
    in_.bytes(n, &out);
    return out;
  }
  Bytes counted() {
    Bytes out;
    in_.counted(SIZE_MAX, &out);
    return out;
  }
  Bytes rest() { return in_.rest(); }
  // True when every read succeeded and the data was used up.
  bool done() const { return in_.at_end(); }
  bool ok() const { return in_.ok(); }

 private:
  CommandReader in_;
};

void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
void append_be32(Bytes& out, uint32_t v) {
  uint8_t be[4];
  put_be32(be, v);
  out.insert(out.end(), be, be + 4);
}

// A secret that is wiped when it goes.
struct Secret {
  Bytes bytes;
  explicit Secret(Bytes b = {}) : bytes(std::move(b)) {}
  ~Secret() { wipe(bytes); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
};

// The application and container a command names by id, with the checks every container command
// shares. `status` is 0x9000 when both were found (and the PIN verified, when asked).
struct Target {
  uint16_t app_id = 0;
  uint16_t container_id = 0;
  ContainerRecord* container = nullptr;
  uint16_t status = kSwOk;
};

Target find_target(CommandContext& ctx, Reader& in, bool needs_pin) {
  Target t;
  t.app_id = static_cast<uint16_t>(in.u16());
  t.container_id = static_cast<uint16_t>(in.u16());
  if (!in.ok()) {
    t.status = kSwWrongLength;
    return t;
  }
  const AppRecord* app = find_app(ctx.state.security, t.app_id);
  if (app != nullptr && needs_pin && !app->user_verified) {
    t.status = kSwNotLoggedIn;
    return t;
  }
  t.container = find_container(ctx.state, t.app_id, t.container_id).container;
  if (t.container == nullptr) t.status = kSwReferenceNotFound;
  return t;
}

// A container keeps keys of one algorithm.
bool accepts(const ContainerRecord& c, uint32_t kind) { return c.type() == KeyPairRecord::kNone || c.type() == kind; }

// A new 16-byte session key of the container, kept under a new id (0 when the token is full).
uint32_t new_session_key(CommandContext& ctx, const Target& t, uint32_t alg_id, Bytes* key) {
  key->assign(kSessionKeySize, 0);
  if (!random_bytes(key->data(), key->size())) return 0;
  return add_container_key(ctx.state, t.app_id, t.container_id, alg_id, *key);
}

Bytes be16_of(uint32_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// A new session key for a checked container and key: `wrap` (key, id) makes the answer; the key
// is kept only when it does.
template <typename Wrap>
Response session_key_answer(CommandContext& ctx, const Target& t, bool key_ok, uint32_t alg_id, Wrap wrap) {
  if (t.status != kSwOk) return sw(t.status);
  if (!key_ok) return sw(kSwWrongData);
  const uint16_t alg_status = session_algorithm_status(alg_id);
  if (alg_status != kSwOk) return sw(alg_status);
  Secret key;
  const uint32_t id = new_session_key(ctx, t, alg_id, &key.bytes);
  if (id == 0) return sw(kSwTokenFull);
  auto out = wrap(key.bytes, id);
  if (!out) {
    ctx.state.runtime.session_keys.erase(id);
    return sw(kSwWrongData);
  }
  return answer(std::move(*out));
}

// An ECC public-key record: 256, X, Y, for a point of the curve.
bool read_ecc_public(Reader& in, Bytes* public_key) {
  const uint32_t bits = in.u32();
  *public_key = in.bytes(kSm2PointSize);
  return in.ok() && bits == kSm2Bits && sm2_public_valid(*public_key);
}

// An RSA public-key record with m = bits / 8 (or (bits + 7) / 8) modulus bytes; the raw public
// form of this token (modulus, exponent).
bool read_rsa_public(Reader& in, bool round_up, Bytes* public_key) {
  const uint32_t bits = in.u32();
  if (!in.ok() || (bits != 1024 && bits != 2048)) return false;
  const size_t m = round_up ? (bits + 7) / 8 : bits / 8;
  *public_key = in.bytes(m + kRsaExponentSize);
  return in.ok() && (*public_key)[0] != 0;
}

// The token's ciphertext answer: 4 bytes (the key size), X, Y, HASH, length, C.
Bytes cipher_answer(const Sm2Cipher& c) {
  Bytes out;
  append_be32(out, kSm2Bits);
  append(out, c.x);
  append(out, c.y);
  append(out, c.hash);
  append_be32(out, static_cast<uint32_t>(c.c.size()));
  append(out, c.c);
  return out;
}

// X, Y, HASH and C of a record, with or without the leading 256 and the inner length.
std::optional<Sm2Cipher> read_cipher(Reader& in, bool with_lengths) {
  if (with_lengths && in.u32() != kSm2Bits) return std::nullopt;
  Sm2Cipher c;
  c.x = in.bytes(32);
  c.y = in.bytes(32);
  c.hash = in.bytes(32);
  c.c = with_lengths ? in.counted() : in.rest();
  if (!in.done() || c.c.empty()) return std::nullopt;
  return c;
}

Response sm2_sign_answer(const Bytes& private_key, const Bytes& e) {
  auto signature = sm2_sign(private_key, e);
  if (!signature) return sw(kSwUnknown);
  Bytes out;
  append_be32(out, kSm2Bits);
  append(out, *signature);
  return answer(std::move(out));
}

// ---- RSA ----

Response gen_rsa_key_pair(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, true);
  const uint32_t bits = in.u16();
  if (!in.done()) return sw(kSwWrongLength);
  if (t.status != kSwOk) return sw(t.status);
  if (bits != 1024 && bits != 2048) return sw(kSwWrongData);
  if (!accepts(*t.container, KeyPairRecord::kRsa)) return sw(kSwConditionsNotSatisfied);
  auto raw = rsa_generate(bits);
  if (!raw) return sw(kSwUnknown);
  t.container->sign = key_pair_record(KeyPairRecord::kRsa, bits, std::move(*raw));
  return answer(t.container->sign.public_key);
}

// The key pair of an RSAPRIVATEKEYBLOB (1164 bytes).
std::optional<Bytes> rsa_private_from_blob(const Bytes& blob) {
  constexpr size_t kBlobSize = 4 + 4 + 256 + 4 + 256 + 5 * 128;
  if (blob.size() != kBlobSize) return std::nullopt;
  const uint32_t bits = static_cast<uint32_t>(blob[4]) | static_cast<uint32_t>(blob[5]) << 8 |
                        static_cast<uint32_t>(blob[6]) << 16 | static_cast<uint32_t>(blob[7]) << 24;
  if (bits != 1024 && bits != 2048) return std::nullopt;
  const size_t m = bits / 8, half = bits / 16;
  size_t offset = 8;
  auto field = [&](size_t width, size_t used) {
    Bytes value(blob.begin() + static_cast<std::ptrdiff_t>(offset + width - used),
                blob.begin() + static_cast<std::ptrdiff_t>(offset + width));
    offset += width;
    return value;
  };
  RsaComponents c;
  c.n = field(256, m);
  c.e = field(4, 4);
  c.d = field(256, m);
  c.p = field(128, half);
  c.q = field(128, half);
  c.dp = field(128, half);
  c.dq = field(128, half);
  c.qinv = field(128, half);
  auto der = rsa_private_from(c);
  for (Bytes* secret : {&c.d, &c.p, &c.q, &c.dp, &c.dq, &c.qinv}) wipe(*secret);
  return der;
}

Response import_rsa_key_pair(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, true);
  const uint32_t sym_alg = in.u32();
  const Bytes wrapped = in.counted();
  in.u32();  // reserved
  const Bytes encrypted = in.counted();
  if (!in.done()) return sw(kSwWrongLength);
  if (t.status != kSwOk) return sw(t.status);
  if (t.container->sign.kind != KeyPairRecord::kRsa) return sw(kSwReferenceNotFound);
  if (sym_alg != kSgdSm4Ecb || encrypted.empty() || encrypted.size() % 16 != 0) return sw(kSwWrongData);
  auto key = rsa_decrypt(t.container->sign.private_key, wrapped);
  if (!key) return sw(kSwWrongData);
  Secret session(std::move(*key));
  if (session.bytes.size() != kSessionKeySize) return sw(kSwWrongData);
  Secret plain(sm4_ecb(session.bytes, encrypted, false));
  const size_t pad = plain.bytes.empty() ? 0 : plain.bytes.back();
  if (pad == 0 || pad > 16 || pad > plain.bytes.size()) return sw(kSwWrongData);
  plain.bytes.resize(plain.bytes.size() - pad);
  auto der = rsa_private_from_blob(plain.bytes);
  if (!der) return sw(kSwWrongData);
  auto public_key = rsa_public_of(*der);
  if (!public_key) return sw(kSwUnknown);
  const unsigned bits = rsa_bits(*public_key);
  t.container->exchange = key_pair_record(KeyPairRecord::kRsa, bits, RawKeyPair{std::move(*der), std::move(*public_key)});
  return answer({});
}

bool rsa_sign_parameters(const Apdu& apdu) { return apdu.p1 == kRsaSignParameter && apdu.p2 == kRsaSignParameter; }

Response rsa_sign_data(CommandContext& ctx) {
  if (!rsa_sign_parameters(ctx.apdu)) return sw(kSwWrongP1P2);
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, true);
  const Bytes data = in.rest();
  if (t.status != kSwOk) return sw(t.status);
  if (t.container->sign.kind != KeyPairRecord::kRsa) return sw(kSwReferenceNotFound);
  auto signature = rsa_sign(t.container->sign.private_key, data);
  return signature ? answer(std::move(*signature)) : sw(kSwWrongLength);
}

Response rsa_verify_data(CommandContext& ctx) {
  if (!rsa_sign_parameters(ctx.apdu)) return sw(kSwWrongP1P2);
  Reader in(ctx.apdu.data);
  Bytes public_key;
  if (!read_rsa_public(in, false, &public_key)) return sw(in.ok() ? kSwWrongData : kSwWrongLength);
  const Bytes data = in.counted();
  const Bytes signature = in.bytes(in.u16());
  if (!in.done()) return sw(kSwWrongLength);
  return sw(rsa_verify(public_key, data, signature) ? kSwOk : kSwWrongData);
}

Response rsa_export_session_key(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, false);
  const uint32_t alg_id = in.u32();
  Bytes public_key;
  const bool key_ok = read_rsa_public(in, false, &public_key);
  if (!in.done()) return sw(kSwWrongLength);
  return session_key_answer(ctx, t, key_ok, alg_id, [&](const Bytes& key, uint32_t id) -> std::optional<Bytes> {
    auto wrapped = rsa_encrypt(public_key, key);
    if (!wrapped) return std::nullopt;
    Bytes out = be16_of(id);
    append(out, *wrapped);
    return out;
  });
}

Response ex_rsa_pub_key_operation(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Bytes public_key;
  if (!read_rsa_public(in, true, &public_key)) return sw(in.ok() ? kSwWrongData : kSwWrongLength);
  const Bytes input = in.counted();
  if (!in.done()) return sw(kSwWrongLength);
  auto output = rsa_public_raw(public_key, input);
  return output ? answer(std::move(*output)) : sw(kSwWrongData);
}

// ---- SM2 ----

Response generate_ecc(CommandContext& ctx, bool with_z) {
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, true);
  const uint32_t bits = in.u32();
  if (!in.done()) return sw(kSwWrongLength);
  if (t.status != kSwOk) return sw(t.status);
  if (bits != kSm2Bits) return sw(kSwWrongData);
  if (!accepts(*t.container, KeyPairRecord::kSm2)) return sw(kSwConditionsNotSatisfied);
  auto pair = new_sm2_key_pair();
  if (!pair) return sw(kSwUnknown);
  t.container->sign = std::move(*pair);
  Bytes out = t.container->sign.public_key;
  if (with_z) {
    const Bytes id(kSm2DefaultId, kSm2DefaultId + std::strlen(kSm2DefaultId));
    append(out, sm2_z(t.container->sign.public_key, id));
  }
  return answer(std::move(out));
}

Response gen_ecc_key_pair(CommandContext& ctx) { return generate_ecc(ctx, false); }
Response gen_ecc_key_pair_ex(CommandContext& ctx) { return generate_ecc(ctx, true); }

Response import_ecc_key_pair(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, true);
  const uint32_t envelope_alg = in.u32();
  const uint32_t sym_alg = in.u32();
  const uint32_t bits = in.u32();
  if (!in.ok()) return sw(kSwWrongLength);
  if (bits != kSm2Bits) return sw(kSwWrongData);
  Sm2Cipher wrapped_key;
  wrapped_key.x = in.bytes(32);
  wrapped_key.y = in.bytes(32);
  wrapped_key.hash = in.bytes(32);
  wrapped_key.c = in.counted();
  Bytes public_key;
  const bool public_ok = read_ecc_public(in, &public_key);
  const uint32_t encrypted_size = in.u32();
  const Bytes encrypted = in.bytes(kEncryptedScalarSize);
  if (!in.done()) return sw(kSwWrongLength);
  if (t.status != kSwOk) return sw(t.status);
  if (envelope_alg != kSgdSm2Envelope || sym_alg != kSgdSm4Ecb || !public_ok ||
      encrypted_size != kEncryptedScalarSize)
    return sw(kSwWrongData);
  if (t.container->sign.kind != KeyPairRecord::kSm2) return sw(kSwReferenceNotFound);
  auto key = sm2_decrypt(t.container->sign.private_key, wrapped_key);
  if (!key) return sw(kSwWrongData);
  Secret session(std::move(*key));
  if (session.bytes.size() != kSessionKeySize) return sw(kSwWrongData);
  Secret scalar(sm4_ecb(session.bytes, encrypted, false));
  if (scalar.bytes.size() != kEncryptedScalarSize) return sw(kSwUnknown);
  uint8_t high = 0;
  for (size_t i = 0; i < 32; ++i) high = static_cast<uint8_t>(high | scalar.bytes[i]);
  Secret private_key(Bytes(scalar.bytes.begin() + 32, scalar.bytes.end()));
  auto derived = sm2_public_of(private_key.bytes);
  if (high != 0 || !derived || *derived != public_key) return sw(kSwWrongData);
  t.container->exchange = key_pair_record(KeyPairRecord::kSm2, kSm2Bits, RawKeyPair{private_key.bytes, public_key});
  return answer({});
}

Response ecc_sign_data(CommandContext& ctx) {
  const uint8_t mode = ctx.apdu.p1;
  if ((mode != kSignDigest && mode != kSignMessage) || ctx.apdu.p2 != 0) return sw(kSwWrongP1P2);
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, true);
  const Bytes id = mode == kSignMessage ? in.counted() : Bytes();
  const Bytes data = in.rest();
  if (!in.done()) return sw(kSwWrongLength);
  if (t.status != kSwOk) return sw(t.status);
  if (t.container->sign.kind != KeyPairRecord::kSm2) return sw(kSwReferenceNotFound);
  if (mode == kSignDigest) {
    if (data.size() != kSm2DigestSize) return sw(kSwWrongLength);
    return sm2_sign_answer(t.container->sign.private_key, data);
  }
  Bytes message = sm2_z(t.container->sign.public_key, id);
  if (message.empty()) return sw(kSwWrongData);
  append(message, data);
  return sm2_sign_answer(t.container->sign.private_key, sm3(message));
}

Response ecc_verify(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Bytes public_key;
  const bool key_ok = read_ecc_public(in, &public_key);
  const Bytes e = in.counted();
  const Bytes signature = in.bytes(kSm2SignatureSize);
  if (!in.done()) return sw(kSwWrongLength);
  if (!key_ok || e.size() != kSm2DigestSize) return sw(kSwWrongData);
  return sw(sm2_verify(public_key, e, signature) ? kSwOk : kSwWrongData);
}

Response ecc_export_session_key(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, false);
  Bytes public_key;
  const bool key_ok = read_ecc_public(in, &public_key);
  const uint32_t alg_id = in.u32();
  if (!in.done()) return sw(kSwWrongLength);
  return session_key_answer(ctx, t, key_ok, alg_id, [&](const Bytes& key, uint32_t id) -> std::optional<Bytes> {
    auto cipher = sm2_encrypt(public_key, key);
    if (!cipher) return std::nullopt;
    Bytes out = cipher_answer(*cipher);
    append(out, be16_of(id));
    return out;
  });
}

Response ex_ecc_encrypt(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Bytes public_key;
  const bool key_ok = read_ecc_public(in, &public_key);
  const Bytes plaintext = in.counted();
  if (!in.done()) return sw(kSwWrongLength);
  if (!key_ok || plaintext.empty()) return sw(kSwWrongData);
  auto cipher = sm2_encrypt(public_key, plaintext);
  return cipher ? answer(cipher_answer(*cipher)) : sw(kSwUnknown);
}

Response decrypt_answer(const Bytes& private_key, const Sm2Cipher& cipher) {
  auto plain = sm2_decrypt(private_key, cipher);
  return plain ? answer(std::move(*plain)) : sw(kSwWrongData);
}

Response ex_ecc_decrypt(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Secret private_key(in.bytes(kSm2ScalarSize));
  const Bytes record = in.counted();
  if (!in.done()) return sw(kSwWrongLength);
  Reader short_record(record);
  auto cipher = read_cipher(short_record, false);
  if (!cipher || !sm2_public_of(private_key.bytes)) return sw(kSwWrongData);
  return decrypt_answer(private_key.bytes, *cipher);
}

Response ecc_decrypt(CommandContext& ctx) {
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, true);
  const Bytes record = in.counted();
  if (!in.done()) return sw(kSwWrongLength);
  if (t.status != kSwOk) return sw(t.status);
  Reader cipher_record(record);
  auto cipher = read_cipher(cipher_record, true);
  if (!cipher) return sw(kSwWrongData);
  if (t.container->exchange.kind != KeyPairRecord::kSm2) return sw(kSwReferenceNotFound);
  return decrypt_answer(t.container->exchange.private_key, *cipher);
}

Response export_public_key(CommandContext& ctx) {
  if (ctx.apdu.p1 > 1 || ctx.apdu.p2 != 0) return sw(kSwWrongP1P2);
  Reader in(ctx.apdu.data);
  Target t = find_target(ctx, in, false);
  if (!in.done()) return sw(kSwWrongLength);
  if (t.status != kSwOk) return sw(t.status);
  const KeyPairRecord& slot = ctx.apdu.p1 == 0 ? t.container->sign : t.container->exchange;
  if (slot.empty()) return sw(kSwReferenceNotFound);
  if (slot.kind == KeyPairRecord::kSm2) return answer(slot.public_key);
  Bytes out;
  append_be32(out, rsa_bits(slot.public_key));
  append(out, slot.public_key);
  return answer(std::move(out));
}

// The private key at the front of "ExECCDecrypt".
std::vector<SecretRange> ex_ecc_decrypt_secrets(const Apdu&) { return {SecretRange{0, kSm2ScalarSize}}; }

// Generation and import change what the token stores; the other key commands only use it.
CommandEntry stored_command(uint8_t ins, const char* name, ApduForm form, Handler handler) {
  CommandEntry e = powered_command(ins, name, form, handler);
  e.read_only = false;
  return e;
}

}  // namespace

void register_key_commands(Dispatcher& d) {
  constexpr ApduForm kIn = ApduForm::ExtCase3;
  constexpr ApduForm kInOut = ApduForm::ExtCase4;
  d.add(stored_command(0x54, "GenRSAKeyPair", kInOut, gen_rsa_key_pair));
  d.add(stored_command(0x56, "ImportRSAKeyPair", kIn, import_rsa_key_pair));
  d.add(powered_command(0x58, "RSASignData", kInOut, rsa_sign_data));
  d.add(powered_command(0x5A, "RSAExportSessionKey", kInOut, rsa_export_session_key));
  d.add(powered_command(0x5E, "RSAVerify", kIn, rsa_verify_data));
  d.add(powered_command(0x60, "ExRSAPubKeyOperation", kInOut, ex_rsa_pub_key_operation));
  d.add(stored_command(0x70, "GenECCKeyPair", kInOut, gen_ecc_key_pair));
  d.add(stored_command(0x72, "ImportECCKeyPair", kIn, import_ecc_key_pair));
  d.add(powered_command(0x74, "ECCSignData", kInOut, ecc_sign_data));
  d.add(powered_command(0x76, "ECCVerify", kIn, ecc_verify));
  d.add(powered_command(0x78, "ECCExportSessionKey", kInOut, ecc_export_session_key));
  d.add(powered_command(0x7A, "ExECCEncrypt", kInOut, ex_ecc_encrypt));
  d.add(powered_command(0x7C, "ExECCDecrypt", kInOut, ex_ecc_decrypt, ex_ecc_decrypt_secrets, true));
  d.add(powered_command(0x88, "ExportPublicKey", kInOut, export_public_key));
  d.add(stored_command(0xD0, "ImportECCKeyPair2", kIn, import_ecc_key_pair));
  d.add(powered_command(0xD4, "ECCDecrypt", kInOut, ecc_decrypt, nullptr, true));
  d.add(stored_command(0xD5, "GenECCKeyPairEx", kInOut, gen_ecc_key_pair_ex));
}

}  // namespace softtoken
