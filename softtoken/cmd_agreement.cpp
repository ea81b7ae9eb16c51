// SM2 key agreement (the SM2 standard's key exchange, without the optional confirmation values,
// which these commands do not carry) with a container's key pair (its encryption key pair, or its
// signing key pair when it has no encryption key pair), and the token's
// point and scalar arithmetic on the SM2 curve:
//   "ECCMultAdd", operation 0: [k]P1 + P2 with k the scalar operand;
//                 operation 1: the same with k the container's encryption private key;
//                 operation 2: the same with k the container's signing private key.
//     A missing k (operation 0) counts as 1, a missing P1 as the base point G, a missing P2 as
//     the point at infinity; operations 1 and 2 take no scalar operand and need the user PIN.
//   "ECCModMultAdd": (k1 * k2 + k3) mod n, a missing k1 counting as 1 and a missing k3 as 0.
// Both answer the bit length 256 and the result (X and Y, or the scalar). An agreement handle is
// a session-key id without key bytes: "DestroySessionKey" ends it like a key.
#include <openssl/crypto.h>

#include "command_reader.h"
#include "dispatcher.h"
#include "key_crypto.h"
#include "sm2_agreement.h"
#include "sm2_curve.h"
#include "status_words.h"
#include "token_objects.h"

namespace softtoken {

namespace {

constexpr size_t kIdMax = 1024;
constexpr size_t kAgreedKeySize = 16;
constexpr uint32_t kCurveBits = 256;

Response sw(uint16_t word) { return Response{{}, word}; }

void put_u32(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// An ECC public-key record: BitLen (256), X, Y; the point must lie on the curve.
bool read_point(CommandReader& r, Bytes* point, bool* valid) {
  uint32_t bits = 0;
  if (!r.u32(&bits) || !r.bytes(kSm2PointSize, point)) return false;
  *valid = bits == kCurveBits && sm2_public_valid(*point);
  return true;
}

// An ECC scalar record: BitLen (256), the scalar.
bool read_scalar(CommandReader& r, Bytes* scalar, bool* valid) {
  uint32_t bits = 0;
  if (!r.u32(&bits) || !r.bytes(kSm2ScalarSize, scalar)) return false;
  *valid = bits == kCurveBits;
  return true;
}

// The container's SM2 key pair for agreements, or the status word that refuses the command.
const KeyPairRecord* agreement_key(const ContainerRef& ref, uint16_t* status) {
  if (ref.container == nullptr) {
    *status = kSwReferenceNotFound;
    return nullptr;
  }
  const KeyPairRecord& pair = agreement_key_pair(*ref.container);
  if (pair.kind != KeyPairRecord::kSm2) {
    *status = kSwReferenceNotFound;
    return nullptr;
  }
  *status = kSwOk;
  return &pair;
}

// Initiator, first step. AppID, ContainerID, algorithm, ID length, ID: 4 bytes not used, the
// ephemeral point RA, the agreement handle.
Response generate_agreement_data(CommandContext& ctx) {
  CommandReader r(ctx.apdu.data);
  uint16_t app_id = 0, container_id = 0;
  uint32_t alg_id = 0;
  Bytes id;
  if (!r.u16(&app_id) || !r.u16(&container_id) || !r.u32(&alg_id) || !r.counted(kIdMax, &id) || !r.at_end()) {
    return sw(kSwWrongLength);
  }
  uint16_t status = session_algorithm_status(alg_id);
  if (status != kSwOk) return sw(status);
  if (agreement_key(find_container(ctx.state, app_id, container_id), &status) == nullptr) return sw(status);
  RuntimeState& runtime = ctx.state.runtime;
  if (runtime.agreements.size() >= kMaxAgreements) return sw(kSwTokenFull);
  std::optional<RawKeyPair> ephemeral = sm2_generate();
  if (!ephemeral) return sw(kSwUnknown);
  SessionKey slot;
  slot.alg_id = alg_id;
  slot.app_id = app_id;
  slot.container_id = container_id;
  const uint32_t handle = add_session_key(runtime, std::move(slot));
  if (handle == 0) {
    wipe(ephemeral->private_key);
    return sw(kSwTokenFull);
  }
  Response out;
  out.data.assign(4, 0);
  out.data.insert(out.data.end(), ephemeral->public_key.begin(), ephemeral->public_key.end());
  put_u32(out.data, handle);
  runtime.agreements[handle] =
      AgreementInProgress{app_id, container_id, alg_id, std::move(ephemeral->private_key), ephemeral->public_key, id};
  return out;
}

// Responder, one step. AppID, ContainerID, algorithm, the sponsor's public key and ephemeral
// point, the sponsor's ID, the own ID: 4 bytes not used, the ephemeral point RB, the key id.
Response generate_agreement_data_and_key(CommandContext& ctx) {
  CommandReader r(ctx.apdu.data);
  uint16_t app_id = 0, container_id = 0;
  uint32_t alg_id = 0;
  Bytes sponsor_key, sponsor_point, sponsor_id, own_id;
  bool key_valid = false, point_valid = false;
  if (!r.u16(&app_id) || !r.u16(&container_id) || !r.u32(&alg_id) || !read_point(r, &sponsor_key, &key_valid) ||
      !read_point(r, &sponsor_point, &point_valid) || !r.counted(kIdMax, &sponsor_id) || !r.counted(kIdMax, &own_id) ||
      !r.at_end()) {
    return sw(kSwWrongLength);
  }
  uint16_t status = session_algorithm_status(alg_id);
  if (status != kSwOk) return sw(status);
  const ContainerRef ref = find_container(ctx.state, app_id, container_id);
  const KeyPairRecord* pair = agreement_key(ref, &status);
  if (pair == nullptr) return sw(status);
  if (!ref.app->user_verified) return sw(kSwNotLoggedIn);
  if (!key_valid || !point_valid) return sw(kSwWrongData);
  std::optional<RawKeyPair> ephemeral = sm2_generate();
  if (!ephemeral) return sw(kSwUnknown);
  const Bytes za = sm2_z(sponsor_key, sponsor_id);
  const Bytes zb = sm2_z(pair->public_key, own_id);
  std::optional<Sm2Agreement> agreed =
      sm2_agree(Sm2AgreementSide{pair->private_key, ephemeral->private_key, ephemeral->public_key},
                Sm2AgreementPeer{sponsor_key, sponsor_point}, false, za, zb, kAgreedKeySize);
  wipe(ephemeral->private_key);
  if (!agreed) return sw(kSwWrongData);
  const uint32_t key_id = add_container_key(ctx.state, app_id, container_id, alg_id, std::move(agreed->key));
  if (key_id == 0) return sw(kSwTokenFull);
  Response out;
  out.data.assign(4, 0);
  out.data.insert(out.data.end(), ephemeral->public_key.begin(), ephemeral->public_key.end());
  put_u32(out.data, key_id);
  return out;
}

// Initiator, second step. AppID, ContainerID, the agreement handle, the responder's public key
// and ephemeral point, the responder's ID: the key id. The agreement's ephemeral key is used once.
Response generate_key(CommandContext& ctx) {
  CommandReader r(ctx.apdu.data);
  uint16_t app_id = 0, container_id = 0;
  uint32_t handle = 0;
  Bytes peer_key, peer_point, peer_id;
  bool key_valid = false, point_valid = false;
  if (!r.u16(&app_id) || !r.u16(&container_id) || !r.u32(&handle) || !read_point(r, &peer_key, &key_valid) ||
      !read_point(r, &peer_point, &point_valid) || !r.counted(kIdMax, &peer_id) || !r.at_end()) {
    return sw(kSwWrongLength);
  }
  RuntimeState& runtime = ctx.state.runtime;
  auto it = runtime.agreements.find(handle);
  if (it == runtime.agreements.end()) {
    // A handle that was a session key, or whose agreement was used already.
    return sw(find_session_key(ctx.state, app_id, container_id, handle) != nullptr ? kSwNotInitialised
                                                                                   : kSwReferenceNotFound);
  }
  AgreementInProgress& agreement = it->second;
  if (agreement.app_id != app_id || agreement.container_id != container_id) return sw(kSwReferenceNotFound);
  uint16_t status = kSwOk;
  const ContainerRef ref = find_container(ctx.state, app_id, container_id);
  const KeyPairRecord* pair = agreement_key(ref, &status);
  if (pair == nullptr) return sw(status);
  if (!ref.app->user_verified) return sw(kSwNotLoggedIn);
  if (!key_valid || !point_valid) return sw(kSwWrongData);
  const Bytes za = sm2_z(pair->public_key, agreement.own_id);
  const Bytes zb = sm2_z(peer_key, peer_id);
  std::optional<Sm2Agreement> agreed =
      sm2_agree(Sm2AgreementSide{pair->private_key, agreement.ephemeral_private, agreement.ephemeral_public},
                Sm2AgreementPeer{peer_key, peer_point}, true, za, zb, kAgreedKeySize);
  const uint32_t alg_id = agreement.alg_id;
  wipe(agreement.ephemeral_private);
  runtime.agreements.erase(it);
  if (!agreed) return sw(kSwWrongData);
  const uint32_t key_id = add_container_key(ctx.state, app_id, container_id, alg_id, std::move(agreed->key));
  if (key_id == 0) return sw(kSwTokenFull);
  Response out;
  put_u32(out.data, key_id);
  return out;
}

// AppID, ContainerID, operation (2), absent flags of the three operands (2 each), scalar record,
// two point records.
Response ecc_mult_add(CommandContext& ctx) {
  CommandReader r(ctx.apdu.data);
  uint16_t app_id = 0, container_id = 0, operation = 0, absent[3] = {};
  Bytes scalar, p1, p2;
  bool valid[3] = {};
  if (!r.u16(&app_id) || !r.u16(&container_id) || !r.u16(&operation) || !r.u16(&absent[0]) || !r.u16(&absent[1]) ||
      !r.u16(&absent[2]) || !read_scalar(r, &scalar, &valid[0]) || !read_point(r, &p1, &valid[1]) ||
      !read_point(r, &p2, &valid[2]) || !r.at_end()) {
    return sw(kSwWrongLength);
  }
  const ContainerRef ref = find_container(ctx.state, app_id, container_id);
  if (ref.container == nullptr) return sw(kSwReferenceNotFound);
  if (operation > 2 || absent[0] > 1 || absent[1] > 1 || absent[2] > 1) return sw(kSwWrongData);
  for (int i = 0; i < 3; ++i) {
    if (absent[i] == 0 && !valid[i]) return sw(kSwWrongData);
  }
  std::optional<Bytes> k;
  if (operation == 0) {
    if (absent[0] == 0) k = scalar;
  } else {
    if (absent[0] == 0) return sw(kSwWrongData);
    const KeyPairRecord& pair = operation == 1 ? ref.container->exchange : ref.container->sign;
    if (pair.kind != KeyPairRecord::kSm2) return sw(kSwReferenceNotFound);
    if (!ref.app->user_verified) return sw(kSwNotLoggedIn);
    k = pair.private_key;
  }
  std::optional<Bytes> result = sm2_mult_add(k, absent[1] == 0 ? std::optional<Bytes>(p1) : std::nullopt,
                                             absent[2] == 0 ? std::optional<Bytes>(p2) : std::nullopt);
  if (k) wipe(*k);
  wipe(scalar);
  if (!result) return sw(kSwWrongData);
  Response out;
  put_u32(out.data, kCurveBits);
  out.data.insert(out.data.end(), result->begin(), result->end());
  return out;
}

// AppID, ContainerID, absent flags of operands 1 and 3 (2 each), three scalar records.
Response ecc_mod_mult_add(CommandContext& ctx) {
  CommandReader r(ctx.apdu.data);
  uint16_t app_id = 0, container_id = 0, absent1 = 0, absent3 = 0;
  Bytes k[3];
  bool valid[3] = {};
  if (!r.u16(&app_id) || !r.u16(&container_id) || !r.u16(&absent1) || !r.u16(&absent3) ||
      !read_scalar(r, &k[0], &valid[0]) || !read_scalar(r, &k[1], &valid[1]) || !read_scalar(r, &k[2], &valid[2]) ||
      !r.at_end()) {
    return sw(kSwWrongLength);
  }
  if (find_container(ctx.state, app_id, container_id).container == nullptr) return sw(kSwReferenceNotFound);
  if (absent1 > 1 || absent3 > 1 || !valid[1] || (absent1 == 0 && !valid[0]) || (absent3 == 0 && !valid[2])) {
    return sw(kSwWrongData);
  }
  std::optional<Bytes> result = sm2_mod_mult_add(absent1 == 0 ? std::optional<Bytes>(k[0]) : std::nullopt, k[1],
                                                 absent3 == 0 ? std::optional<Bytes>(k[2]) : std::nullopt);
  for (Bytes& scalar : k) wipe(scalar);
  if (!result) return sw(kSwUnknown);
  Response out;
  put_u32(out.data, kCurveBits);
  out.data.insert(out.data.end(), result->begin(), result->end());
  wipe(*result);
  return out;
}

// The scalar operands of the arithmetic commands are secret.
std::vector<SecretRange> mult_add_secrets(const Apdu&) { return {SecretRange{12, 36}}; }
std::vector<SecretRange> mod_mult_add_secrets(const Apdu&) { return {SecretRange{8, 108}}; }

}  // namespace

void register_agreement_commands(Dispatcher& d) {
  d.add(powered_command(0x82, "GenerateAgreementDataWithECC", ApduForm::ExtCase4, generate_agreement_data));
  d.add(
      powered_command(0x84, "GenerateAgreementDataAndKeyWithECC", ApduForm::ExtCase4, generate_agreement_data_and_key));
  d.add(powered_command(0x86, "GenerateKeyWithECC", ApduForm::ExtCase4, generate_key));
  d.add(powered_command(0xD1, "ECCMultAdd", ApduForm::ExtCase4, ecc_mult_add, mult_add_secrets, false));
  d.add(powered_command(0xD2, "ECCModMultAdd", ApduForm::ExtCase4, ecc_mod_mult_add, mod_mult_add_secrets, true));
}

}  // namespace softtoken
