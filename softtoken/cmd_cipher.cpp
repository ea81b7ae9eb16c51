// Session keys and the symmetric commands: keys loaded in clear or unwrapped with a container's
// key pair, SM4 encryption and decryption in ECB, CBC, CFB and OFB streamed over several commands,
// and the SM4 CBC-MAC. SM1 and SSF33 are not offered: they are answered 0x6A81.
#include <openssl/crypto.h>

#include "command_reader.h"
#include "dispatcher.h"
#include "key_crypto.h"
#include "status_words.h"
#include "token_objects.h"

namespace softtoken {

namespace {

constexpr size_t kWrappedKeyMax = 1024;
constexpr size_t kIvFieldMax = 32;
constexpr uint32_t kCfbFeedbackBits = 128;
constexpr size_t kEccCipherRecordFixed = 104;

Response sw(uint16_t word) { return Response{{}, word}; }

// The new key's id in two bytes, or a full token.
Response key_id_answer(uint32_t id) {
  if (id == 0) return sw(kSwTokenFull);
  Response out;
  out.data = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  return out;
}

struct KeyAddress {
  uint16_t app = 0, container = 0, key = 0;
};

bool read_address(CommandReader& r, KeyAddress* a) { return r.u16(&a->app) && r.u16(&a->container) && r.u16(&a->key); }

// The addressed session key, or the status word that refuses the command.
SessionKey* addressed_key(CommandContext& ctx, const KeyAddress& a, uint16_t* status) {
  SessionKey* key = find_session_key(ctx.state, a.app, a.container, a.key);
  *status = key != nullptr ? kSwOk : kSwReferenceNotFound;
  return key;
}

// Unwraps a session key with the container's key pair (agreement_key_pair): an SM2 key opens an
// ECC cipher record, an RSA key a PKCS#1 v1.5 block.
std::optional<Bytes> unwrap(const KeyPairRecord& pair, const Bytes& wrapped) {
  if (pair.kind == KeyPairRecord::kSm2) {
    CommandReader r(wrapped);
    uint32_t bits = 0, n = 0;
    Sm2Cipher cipher;
    if (!r.u32(&bits) || bits != 256 || !r.bytes(32, &cipher.x) || !r.bytes(32, &cipher.y) ||
        !r.bytes(32, &cipher.hash) || !r.u32(&n) || !r.bytes(n, &cipher.c) || !r.at_end()) {
      return std::nullopt;
    }
    return sm2_decrypt(pair.private_key, cipher);
  }
  if (pair.kind == KeyPairRecord::kRsa) return rsa_decrypt(pair.private_key, wrapped);
  return std::nullopt;
}

// AppID, ContainerID, algorithm, wrapped-key length W, wrapped key: the new key's id.
Response import_session_key(CommandContext& ctx) {
  CommandReader r(ctx.apdu.data);
  uint16_t app_id = 0, container_id = 0;
  uint32_t alg_id = 0;
  Bytes wrapped;
  if (!r.u16(&app_id) || !r.u16(&container_id) || !r.u32(&alg_id) || !r.counted(kWrappedKeyMax, &wrapped) ||
      !r.at_end() || wrapped.size() < 1) {
    return sw(kSwWrongLength);
  }
  if (const uint16_t status = session_algorithm_status(alg_id); status != kSwOk) return sw(status);
  ContainerRef ref = find_container(ctx.state, app_id, container_id);
  if (ref.container == nullptr) return sw(kSwReferenceNotFound);
  const KeyPairRecord& pair = agreement_key_pair(*ref.container);
  if (pair.empty()) return sw(kSwReferenceNotFound);
  if (!ref.app->user_verified) return sw(kSwNotLoggedIn);
  std::optional<Bytes> key = unwrap(pair, wrapped);
  if (!key || key->size() != kSm4KeySize) {
    if (key) wipe(*key);
    return sw(kSwWrongData);
  }
  return key_id_answer(add_container_key(ctx.state, app_id, container_id, alg_id, std::move(*key)));
}

// AppID, ContainerID, algorithm, the 16 key bytes: the new key's id.
Response set_symm_key(CommandContext& ctx) {
  CommandReader r(ctx.apdu.data);
  uint16_t app_id = 0, container_id = 0;
  uint32_t alg_id = 0;
  Bytes key;
  if (!r.u16(&app_id) || !r.u16(&container_id) || !r.u32(&alg_id) || !r.bytes(kSm4KeySize, &key) || !r.at_end()) {
    return sw(kSwWrongLength);
  }
  if (const uint16_t status = session_algorithm_status(alg_id); status != kSwOk) {
    wipe(key);
    return sw(status);
  }
  if (find_container(ctx.state, app_id, container_id).container == nullptr) {
    wipe(key);
    return sw(kSwReferenceNotFound);
  }
  return key_id_answer(add_container_key(ctx.state, app_id, container_id, alg_id, std::move(key)));
}

// Ids, [algorithm,] IV length (2), IV, padding type, feedback bits.
Response start_stream(CommandContext& ctx, bool encrypt, bool with_algorithm) {
  CommandReader r(ctx.apdu.data);
  KeyAddress a;
  uint32_t alg_id = 0, padding = 0, feedback = 0;
  uint16_t iv_length = 0;
  Bytes iv;
  if (!read_address(r, &a) || (with_algorithm && !r.u32(&alg_id)) || !r.u16(&iv_length) || iv_length > kIvFieldMax ||
      !r.bytes(iv_length, &iv) || !r.u32(&padding) || !r.u32(&feedback) || !r.at_end()) {
    return sw(kSwWrongLength);
  }
  uint16_t status = kSwOk;
  SessionKey* key = addressed_key(ctx, a, &status);
  if (key == nullptr) return sw(status);
  if (with_algorithm && (status = session_algorithm_status(alg_id)) != kSwOk) return sw(status);
  if ((status = session_algorithm_status(key->alg_id)) != kSwOk) return sw(status);
  const std::optional<CipherMode> mode = cipher_mode_of(key->alg_id);
  if (!mode || padding > 1) return sw(kSwWrongData);
  if (*mode != CipherMode::Ecb && iv.size() != kSm4BlockSize) return sw(kSwWrongData);
  if (*mode == CipherMode::Cfb && feedback != 0 && feedback != kCfbFeedbackBits) return sw(kSwWrongData);
  CipherStream stream;
  stream.encrypt = encrypt;
  stream.mode = *mode;
  stream.padding = padding;
  stream.chain = iv.size() == kSm4BlockSize ? iv : Bytes(kSm4BlockSize, 0);
  key->stream = stream;
  return sw(kSwOk);
}

Response encrypt_init(CommandContext& ctx) { return start_stream(ctx, true, true); }
Response decrypt_init(CommandContext& ctx) { return start_stream(ctx, false, false); }

// Ids, then the input: the output of an update or of the final step (which ends the stream).
Response stream_step(CommandContext& ctx, bool encrypt, bool final_step) {
  CommandReader r(ctx.apdu.data);
  KeyAddress a;
  if (!read_address(r, &a)) return sw(kSwWrongLength);
  Bytes input = r.rest();
  uint16_t status = kSwOk;
  SessionKey* key = addressed_key(ctx, a, &status);
  if (key == nullptr) return sw(status);
  if (!key->stream || key->stream->encrypt != encrypt) return sw(kSwNotInitialised);
  Response out;
  const StreamError error = final_step ? stream_final(*key->stream, key->key, input, &out.data)
                                       : stream_update(*key->stream, key->key, input, &out.data);
  OPENSSL_cleanse(input.data(), input.size());
  if (final_step || error != StreamError::None) key->stream.reset();
  if (error == StreamError::Length) return sw(kSwWrongLength);
  if (error != StreamError::None) return sw(kSwUnknown);
  return out;
}

Response encrypt_update(CommandContext& ctx) { return stream_step(ctx, true, false); }
Response encrypt_final(CommandContext& ctx) { return stream_step(ctx, true, true); }
Response decrypt_update(CommandContext& ctx) { return stream_step(ctx, false, false); }
Response decrypt_final(CommandContext& ctx) { return stream_step(ctx, false, true); }

// Ids, algorithm, IV length (2, always 16), IV, padding type, feedback bits. The host pads the
// last block itself: the padding type is not used.
Response mac_init(CommandContext& ctx) {
  CommandReader r(ctx.apdu.data);
  KeyAddress a;
  uint32_t alg_id = 0, padding = 0, feedback = 0;
  uint16_t iv_length = 0;
  Bytes iv;
  if (!read_address(r, &a) || !r.u32(&alg_id) || !r.u16(&iv_length) || iv_length != kSm4BlockSize ||
      !r.bytes(iv_length, &iv) || !r.u32(&padding) || !r.u32(&feedback) || !r.at_end()) {
    return sw(kSwWrongLength);
  }
  uint16_t status = kSwOk;
  SessionKey* key = addressed_key(ctx, a, &status);
  if (key == nullptr) return sw(status);
  if ((status = session_algorithm_status(alg_id)) != kSwOk || (status = session_algorithm_status(key->alg_id)) != kSwOk) {
    return sw(status);
  }
  key->mac_chain = iv;
  return sw(kSwOk);
}

// Ids, then whole blocks; the final step answers the MAC (the chaining value) and ends it.
Response mac_step(CommandContext& ctx, bool final_step) {
  CommandReader r(ctx.apdu.data);
  KeyAddress a;
  if (!read_address(r, &a)) return sw(kSwWrongLength);
  const Bytes input = r.rest();
  uint16_t status = kSwOk;
  SessionKey* key = addressed_key(ctx, a, &status);
  if (key == nullptr) return sw(status);
  if (!key->mac_chain) return sw(kSwNotInitialised);
  const StreamError error = mac_update(*key->mac_chain, key->key, input);
  if (error != StreamError::None) {
    key->mac_chain.reset();
    return sw(error == StreamError::Length ? kSwWrongLength : kSwUnknown);
  }
  Response out;
  if (final_step) {
    out.data = *key->mac_chain;
    key->mac_chain.reset();
  }
  return out;
}

Response mac_update_command(CommandContext& ctx) { return mac_step(ctx, false); }
Response mac_final(CommandContext& ctx) { return mac_step(ctx, true); }

Response destroy_session_key(CommandContext& ctx) {
  CommandReader r(ctx.apdu.data);
  KeyAddress a;
  if (!read_address(r, &a) || !r.at_end()) return sw(kSwWrongLength);
  if (find_session_key(ctx.state, a.app, a.container, a.key) == nullptr) return sw(kSwReferenceNotFound);
  auto it = ctx.state.runtime.session_keys.find(a.key);
  wipe(it->second.key);
  ctx.state.runtime.session_keys.erase(it);
  return sw(kSwOk);
}

// The key bytes of "SetSymmKey" (after AppID, ContainerID and the algorithm) are secret.
std::vector<SecretRange> symm_key_secret(const Apdu&) { return {SecretRange{8, kSm4KeySize}}; }

// Everything after the ids of a cipher step is plaintext or key material.
std::vector<SecretRange> after_ids(const Apdu& apdu) {
  return apdu.data.size() > 6 ? std::vector<SecretRange>{SecretRange{6, apdu.data.size() - 6}}
                              : std::vector<SecretRange>{};
}

}  // namespace

void register_cipher_commands(Dispatcher& d) {
  d.add(powered_command(0xA0, "ImportSessionKey", ApduForm::ExtCase4, import_session_key));
  d.add(powered_command(0xA2, "SetSymmKey", ApduForm::ExtCase4, set_symm_key, symm_key_secret, false));
  d.add(powered_command(0xA4, "EncryptInit", ApduForm::ExtCase3, encrypt_init));
  d.add(powered_command(0xA8, "EncryptUpdate", ApduForm::ExtCase4, encrypt_update, after_ids, false));
  d.add(powered_command(0xAA, "EncryptFinal", ApduForm::ExtCase4, encrypt_final, after_ids, false));
  d.add(powered_command(0xAC, "DecryptInit", ApduForm::ExtCase4, decrypt_init));
  d.add(powered_command(0xB0, "DecryptUpdate", ApduForm::ExtCase4, decrypt_update, nullptr, true));
  d.add(powered_command(0xB2, "DecryptFinal", ApduForm::ExtCase4, decrypt_final, nullptr, true));
  d.add(powered_command(0xBC, "MacInit", ApduForm::ExtCase3, mac_init));
  d.add(powered_command(0xC0, "MacUpdate", ApduForm::ExtCase3, mac_update_command, after_ids, false));
  d.add(powered_command(0xC2, "MacFinal", ApduForm::ExtCase4, mac_final, after_ids, false));
  d.add(powered_command(0xC4, "DestroySessionKey", ApduForm::ExtCase3, destroy_session_key));
}

}  // namespace softtoken
