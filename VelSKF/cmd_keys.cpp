/*
 * Builds a container's key and cryptographic commands and exchanges them: RSA and ECC key
 * generation and import, signing, verification, session-key export, encryption and decryption, key
 * agreement, point arithmetic and public-key export. Every builder writes its fields in wire order
 * through a local CommandData, big-endian, then hands the bytes to a Capdu with class 0x80. The
 * helpers free the command when done and either return the status alone or copy the answer into an
 * AnswerBuffer. The buffer's capacity bounds the copy and its length receives the count. Some
 * helpers first split off a trailing handle, or a leading or trailing key id.
 */
#include "cmd_keys.h"

#include <cstring>
#include <memory>
#include <vector>

#include "cmd_device.h"
#include "secure_wipe.h"
#include "status_words.h"
#include "token_records.h"

namespace vel {

namespace {

// The command data of one key command, written field after field. Once a field would pass the
// limit the data is given up: the command goes out without data and the encoder refuses it.
class CommandData {
 public:
  // Data of up to 256 bytes never reallocates, so no unwiped copy of it is left behind in a freed
  // buffer.
  CommandData() { bytes_.reserve(256); }
  // The bytes can hold private keys and wrapped key material, as in ExECCDecrypt, so they are
  // passed to SecureWipe before the vector is freed.
  ~CommandData() { SecureWipe(bytes_.data(), bytes_.size()); }
  // Copying is deleted so no second, unwiped copy of the bytes can exist.
  CommandData(const CommandData&) = delete;
  CommandData& operator=(const CommandData&) = delete;

  CommandData& U16(std::uint32_t v) {
    std::uint8_t be[2];
    StoreBe16(be, v);
    return Raw(be, 2);
  }
  CommandData& U32(std::uint32_t v) {
    std::uint8_t be[4];
    StoreBe32(be, v);
    return Raw(be, 4);
  }
  CommandData& Ids(std::uint16_t app_id, std::uint16_t container_id) { return U16(app_id).U16(container_id); }
  CommandData& Raw(const std::uint8_t* p, std::size_t n) {
    // The test compares n with the room left instead of adding n to the size, so a huge n cannot
    // wrap, and since bytes_ never passes the limit the subtraction cannot wrap either. With 3
    // bytes of room a 4-byte field sets overflow_, every later call returns at once, and no
    // partial data is ever attached.
    if (overflow_ || n > static_cast<std::size_t>(kKeyCommandDataLimit) - bytes_.size()) {
      overflow_ = true;
      return *this;
    }
    if (p != nullptr) {
      bytes_.insert(bytes_.end(), p, p + n);
    } else {
      // A null pointer appends n zero bytes, which Record uses to fill the place of an absent
      // operand.
      bytes_.insert(bytes_.end(), n, 0);
    }
    return *this;
  }
  CommandData& Bytes(Span s) { return Raw(s.data, s.length); }
  // The field's bytes follow a four-byte big-endian count, so the three bytes AA BB CC go as 00 00
  // 00 03 AA BB CC.
  CommandData& Counted(Span s) { return U32(s.length).Bytes(s); }
  // A two-byte flag: 1 when the operand is absent, 0 when present.
  CommandData& Absent(const Operand& o) { return U16(o.absent ? 1 : 0); }
  // An absent operand still takes record.length bytes, all zero, so every later field stays at the
  // same offset.
  CommandData& Record(const Operand& o) { return o.absent ? Raw(nullptr, o.record.length) : Bytes(o.record); }

  Capdu* Into(Capdu* capdu) const {
    // Data that overflowed or is empty is not attached, so the Capdu goes out without data.
    if (!overflow_ && !bytes_.empty()) capdu->SetData(bytes_.data(), static_cast<std::int32_t>(bytes_.size()));
    return capdu;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  bool overflow_ = false;
};

Capdu* Command(std::int32_t type, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const char* name) {
  // Every key command uses class 0x80; only the case, INS, P1, P2 and name differ.
  return new Capdu(type, 0x80, ins, p1, p2, name);
}

// Exchanges the command; on success the answer (owned by `capdu`) is returned through `data`.
int Exchange(CdeviceBase* transport, Capdu* capdu, const std::uint8_t** data, std::int32_t* length) {
  const int result = ExchangeCommand(transport, capdu);
  if (result != kOpDone) return result;
  *data = capdu->ResponseData(length);
  return kOpDone;
}

int CopyOut(const std::uint8_t* data, std::int32_t length, AnswerBuffer* out) {
  // A negative length, or one past the capacity, gives 3; nothing is copied and out->length keeps
  // its old value.
  if (length < 0 || length > out->capacity) return kOpBadLength;
  if (length > 0) std::memcpy(out->data, data, static_cast<std::size_t>(length));
  out->length = length;
  return kOpDone;
}

// The whole answer into `out`.
int WholeAnswer(CdeviceBase* transport, Capdu* built, AnswerBuffer* out) {
  std::unique_ptr<Capdu> capdu(built);
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  const int result = Exchange(transport, capdu.get(), &data, &length);
  return result != kOpDone ? result : CopyOut(data, length, out);
}

int StatusOnly(CdeviceBase* transport, Capdu* built) {
  std::unique_ptr<Capdu> capdu(built);
  return ExchangeCommand(transport, capdu.get());
}

// Every answer byte but the last four into `out`, and the value of the last four.
int AnswerWithTrailingValue(CdeviceBase* transport, Capdu* built, AnswerBuffer* out, std::uint32_t* value) {
  std::unique_ptr<Capdu> capdu(built);
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  const int result = Exchange(transport, capdu.get(), &data, &length);
  if (result != kOpDone) return result;
  // A 20-byte answer puts bytes 0 to 15 into out and reads bytes 16 to 19 as the big-endian value.
  // The value is set only when that copy succeeded.
  if (length < 4) return kOpBadLength;
  const int copied = CopyOut(data, length - 4, out);
  if (copied == kOpDone) *value = LoadBe32(data + length - 4);
  return copied;
}

}  // namespace

namespace cmd {

Capdu* GenRSAKeyPair(std::uint16_t app_id, std::uint16_t container_id, std::uint16_t bits) {
  // The data is app id, container id and bits, two bytes each and six in all; GenECCKeyPair sends
  // bits in four bytes.
  return CommandData().Ids(app_id, container_id).U16(bits).Into(Command(APDU_EXT_CASE4, 0x54, 0, 0, "GenRSAKeyPair"));
}

Capdu* ImportRSAKeyPair(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t sym_alg_id, Span wrapped_key,
                        std::uint32_t reserved, Span encrypted_key_pair) {
  // The data is the two ids, the symmetric algorithm id, the wrapped key with its four-byte count,
  // reserved as four bytes, then the encrypted key pair with its count.
  return CommandData()
      .Ids(app_id, container_id)
      .U32(sym_alg_id)
      .Counted(wrapped_key)
      .U32(reserved)
      .Counted(encrypted_key_pair)
      .Into(Command(APDU_EXT_CASE3, 0x56, 0, 0, "ImportRSAKeyPair"));
}

Capdu* RSASignData(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t p1, std::uint8_t p2, Span data) {
  return CommandData().Ids(app_id, container_id).Bytes(data).Into(
      Command(APDU_EXT_CASE4, 0x58, p1, p2, "RSASignData"));
}

Capdu* RSAVerify(std::uint8_t p1, std::uint8_t p2, Span public_key_record, Span data, Span signature) {
  // The data keeps a four-byte count, but the signature length goes in only two bytes ahead of the
  // signature.
  return CommandData()
      .Bytes(public_key_record)
      .Counted(data)
      .U16(signature.length)
      .Bytes(signature)
      .Into(Command(APDU_EXT_CASE3, 0x5E, p1, p2, "RSAVerify"));
}

Capdu* RSAExportSessionKey(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t alg_id,
                           Span public_key_record) {
  // The algorithm id comes before the public key record here, while ECCExportSessionKey puts it
  // after.
  return CommandData().Ids(app_id, container_id).U32(alg_id).Bytes(public_key_record).Into(
      Command(APDU_EXT_CASE4, 0x5A, 0, 0, "RSAExportSessionKey"));
}

Capdu* ExRSAPubKeyOperation(Span public_key_record, Span input) {
  return CommandData().Bytes(public_key_record).Counted(input).Into(
      Command(APDU_EXT_CASE4, 0x60, 0, 0, "ExRSAPubKeyOperation"));
}

Capdu* GenECCKeyPair(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t bits) {
  return CommandData().Ids(app_id, container_id).U32(bits).Into(Command(APDU_EXT_CASE4, 0x70, 0, 0, "GenECCKeyPair"));
}

Capdu* GenECCKeyPairEx(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t bits) {
  return CommandData().Ids(app_id, container_id).U32(bits).Into(
      Command(APDU_EXT_CASE4, 0xD5, 0, 0, "GenECCKeyPairEx"));
}

Capdu* ImportECCKeyPair(std::uint16_t app_id, std::uint16_t container_id, Span enveloped_key_record) {
  return CommandData().Ids(app_id, container_id).Bytes(enveloped_key_record).Into(
      Command(APDU_EXT_CASE3, 0x72, 0, 0, "ImportECCKeyPair"));
}

Capdu* ECCSignData(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t mode, Span id, Span data) {
  CommandData body;
  body.Ids(app_id, container_id);
  // In digest mode the id and its count are left out; the mode also goes in P1.
  if (mode != kEccSignDigest) body.Counted(id);
  return body.Bytes(data).Into(Command(APDU_EXT_CASE4, 0x74, mode, 0, "ECCSignData"));
}

Capdu* ECCVerify(Span public_key_record, Span data, Span signature) {
  return CommandData().Bytes(public_key_record).Counted(data).Bytes(signature).Into(
      Command(APDU_EXT_CASE3, 0x76, 0, 0, "ECCVerify"));
}

Capdu* ECCExportSessionKey(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t alg_id,
                           Span public_key_record) {
  return CommandData().Ids(app_id, container_id).Bytes(public_key_record).U32(alg_id).Into(
      Command(APDU_EXT_CASE4, 0x78, 0, 0, "ECCExportSessionKey"));
}

Capdu* ExECCEncrypt(Span public_key_record, Span plaintext) {
  return CommandData().Bytes(public_key_record).Counted(plaintext).Into(
      Command(APDU_EXT_CASE4, 0x7A, 0, 0, "ExECCEncrypt"));
}

Capdu* ExECCDecrypt(const std::uint8_t private_key[32], Span short_cipher_record) {
  // The 32 private-key bytes come first and have no count, which is why the destructor wipes the
  // data.
  return CommandData().Raw(private_key, 32).Counted(short_cipher_record).Into(
      Command(APDU_EXT_CASE4, 0x7C, 0, 0, "ExECCDecrypt"));
}

Capdu* GenerateAgreementDataWithECC(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t alg_id, Span id) {
  return CommandData().Ids(app_id, container_id).U32(alg_id).Counted(id).Into(
      Command(APDU_EXT_CASE4, 0x82, 0, 0, "GenerateAgreementDataWithECC"));
}

Capdu* GenerateAgreementDataAndKeyWithECC(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t alg_id,
                                          Span sponsor_key_record, Span sponsor_temp_key_record, Span sponsor_id,
                                          Span own_id) {
  // The two key records go without counts, while the two ids each carry a four-byte count, the
  // sponsor's id before the own id.
  return CommandData()
      .Ids(app_id, container_id)
      .U32(alg_id)
      .Bytes(sponsor_key_record)
      .Bytes(sponsor_temp_key_record)
      .Counted(sponsor_id)
      .Counted(own_id)
      .Into(Command(APDU_EXT_CASE4, 0x84, 0, 0, "GenerateAgreementDataAndKeyWithECC"));
}

Capdu* GenerateKeyWithECC(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t agreement_handle,
                          Span peer_key_record, Span peer_temp_key_record, Span id) {
  return CommandData()
      .Ids(app_id, container_id)
      .U32(agreement_handle)
      .Bytes(peer_key_record)
      .Bytes(peer_temp_key_record)
      .Counted(id)
      .Into(Command(APDU_EXT_CASE4, 0x86, 0, 0, "GenerateKeyWithECC"));
}

Capdu* ImportECCKeyPair2(std::uint16_t app_id, std::uint16_t container_id, Span enveloped_key_record) {
  return CommandData().Ids(app_id, container_id).Bytes(enveloped_key_record).Into(
      Command(APDU_EXT_CASE3, 0xD0, 0, 0, "ImportECCKeyPair2"));
}

Capdu* ECCMultAdd(std::uint16_t app_id, std::uint16_t container_id, std::uint16_t operation, Operand scalar,
                  Operand point1, Operand point2) {
  // The three absence flags all come before any record, followed by the three records in the same
  // order, each absent one as zeros.
  return CommandData()
      .Ids(app_id, container_id)
      .U16(operation)
      .Absent(scalar)
      .Absent(point1)
      .Absent(point2)
      .Record(scalar)
      .Record(point1)
      .Record(point2)
      .Into(Command(APDU_EXT_CASE4, 0xD1, 0, 0, "ECCMultAdd"));
}

Capdu* ECCModMultAdd(std::uint16_t app_id, std::uint16_t container_id, Operand scalar1, Operand scalar2,
                     Operand scalar3) {
  // Only scalar1 and scalar3 get absence flags; all three records follow, and an absent one is
  // sent as zeros of its record length.
  return CommandData()
      .Ids(app_id, container_id)
      .Absent(scalar1)
      .Absent(scalar3)
      .Record(scalar1)
      .Record(scalar2)
      .Record(scalar3)
      .Into(Command(APDU_EXT_CASE4, 0xD2, 0, 0, "ECCModMultAdd"));
}

Capdu* ECCDecrypt(std::uint16_t app_id, std::uint16_t container_id, Span cipher_record) {
  return CommandData().Ids(app_id, container_id).Counted(cipher_record).Into(
      Command(APDU_EXT_CASE4, 0xD4, 0, 0, "ECCDecrypt"));
}

Capdu* ExportPublicKey(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t selector) {
  // The selector goes in P1, and the data is only the two ids.
  return CommandData().Ids(app_id, container_id).Into(
      Command(APDU_EXT_CASE4, 0x88, selector, 0, "ExportPublicKey"));
}

}  // namespace cmd

int GenerateRsaKeyPair(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, std::uint16_t bits,
                       AnswerBuffer* answer) {
  return WholeAnswer(transport, cmd::GenRSAKeyPair(app_id, container_id, bits), answer);
}

int ImportRsaKeyPair(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                     std::uint32_t sym_alg_id, Span wrapped_key, std::uint32_t reserved, Span encrypted_key_pair) {
  return StatusOnly(transport,
                    cmd::ImportRSAKeyPair(app_id, container_id, sym_alg_id, wrapped_key, reserved, encrypted_key_pair));
}

int SignWithRsa(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, Span data,
                AnswerBuffer* signature) {
  // kRsaSignParameter is sent as both P1 and P2, the same pair that VerifyRsaSignature uses.
  return WholeAnswer(transport, cmd::RSASignData(app_id, container_id, kRsaSignParameter, kRsaSignParameter, data),
                     signature);
}

int VerifyRsaSignature(CdeviceBase* transport, Span public_key_record, Span data, Span signature) {
  return StatusOnly(transport,
                    cmd::RSAVerify(kRsaSignParameter, kRsaSignParameter, public_key_record, data, signature));
}

int ExportSessionKeyUnderRsa(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                             std::uint32_t alg_id, Span public_key_record, AnswerBuffer* wrapped_key,
                             std::uint16_t* key_id) {
  std::unique_ptr<Capdu> capdu(cmd::RSAExportSessionKey(app_id, container_id, alg_id, public_key_record));
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  const int result = Exchange(transport, capdu.get(), &data, &length);
  if (result != kOpDone) return result;
  // The first two bytes are the key id and the rest is the wrapped key, so a 130-byte answer gives
  // the id from bytes 0 and 1 and copies 128 bytes. An answer shorter than two bytes gives 3.
  if (length < 2) return kOpBadLength;
  const int copied = CopyOut(data + 2, length - 2, wrapped_key);
  if (copied == kOpDone) *key_id = static_cast<std::uint16_t>(LoadBe16(data));
  return copied;
}

int RsaPublicKeyOperation(CdeviceBase* transport, Span public_key_record, Span input, AnswerBuffer* output) {
  return WholeAnswer(transport, cmd::ExRSAPubKeyOperation(public_key_record, input), output);
}

int GenerateEccKeyPair(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                       AnswerBuffer* answer) {
  return WholeAnswer(transport, cmd::GenECCKeyPair(app_id, container_id, kEccKeyBits), answer);
}

int GenerateEccKeyPairEx(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                         AnswerBuffer* answer) {
  return WholeAnswer(transport, cmd::GenECCKeyPairEx(app_id, container_id, kEccKeyBits), answer);
}

int ImportEccKeyPair(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                     Span enveloped_key_record) {
  return StatusOnly(transport, cmd::ImportECCKeyPair(app_id, container_id, enveloped_key_record));
}

int ImportEccKeyPair2(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                      Span enveloped_key_record) {
  return StatusOnly(transport, cmd::ImportECCKeyPair2(app_id, container_id, enveloped_key_record));
}

int SignEccDigest(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, Span digest,
                  AnswerBuffer* answer) {
  // The empty id is never sent, because digest mode leaves it out.
  return WholeAnswer(transport, cmd::ECCSignData(app_id, container_id, kEccSignDigest, Span{nullptr, 0}, digest),
                     answer);
}

int VerifyEccSignature(CdeviceBase* transport, Span public_key_record, Span data, Span signature) {
  return StatusOnly(transport, cmd::ECCVerify(public_key_record, data, signature));
}

int ExportSessionKeyUnderEcc(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                             std::uint32_t alg_id, Span public_key_record, AnswerBuffer* answer,
                             std::uint16_t* key_id) {
  std::unique_ptr<Capdu> capdu(cmd::ECCExportSessionKey(app_id, container_id, alg_id, public_key_record));
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  const int result = Exchange(transport, capdu.get(), &data, &length);
  if (result != kOpDone) return result;
  if (length < 2) return kOpBadLength;
  // Here the wrapped key comes first and the key id is the last two bytes, the opposite of the RSA
  // form.
  const int copied = CopyOut(data, length - 2, answer);
  if (copied == kOpDone) *key_id = static_cast<std::uint16_t>(LoadBe16(data + length - 2));
  return copied;
}

int EncryptWithExternalEcc(CdeviceBase* transport, Span public_key_record, Span plaintext, AnswerBuffer* answer) {
  return WholeAnswer(transport, cmd::ExECCEncrypt(public_key_record, plaintext), answer);
}

int DecryptWithExternalEcc(CdeviceBase* transport, const std::uint8_t private_key[32], Span short_cipher_record,
                           AnswerBuffer* plaintext) {
  return WholeAnswer(transport, cmd::ExECCDecrypt(private_key, short_cipher_record), plaintext);
}

int GenerateAgreementData(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                          std::uint32_t alg_id, Span id, AnswerBuffer* answer, std::uint32_t* agreement_handle) {
  // The agreement handle is the answer's last four bytes, and the bytes before them go into
  // answer.
  return AnswerWithTrailingValue(transport, cmd::GenerateAgreementDataWithECC(app_id, container_id, alg_id, id),
                                 answer, agreement_handle);
}

int GenerateAgreementDataAndKey(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                                std::uint32_t alg_id, Span sponsor_key_record, Span sponsor_temp_key_record,
                                Span sponsor_id, Span own_id, AnswerBuffer* answer, std::uint32_t* key_id) {
  return AnswerWithTrailingValue(
      transport,
      cmd::GenerateAgreementDataAndKeyWithECC(app_id, container_id, alg_id, sponsor_key_record,
                                              sponsor_temp_key_record, sponsor_id, own_id),
      answer, key_id);
}

int GenerateAgreedKey(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                      std::uint32_t agreement_handle, Span peer_key_record, Span peer_temp_key_record, Span id,
                      std::uint32_t* key_id) {
  std::unique_ptr<Capdu> capdu(
      cmd::GenerateKeyWithECC(app_id, container_id, agreement_handle, peer_key_record, peer_temp_key_record, id));
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  const int result = Exchange(transport, capdu.get(), &data, &length);
  if (result != kOpDone) return result;
  // Only the first four bytes are read, as the big-endian key id; the rest of the answer is not
  // used.
  if (length < 4) return kOpBadLength;
  *key_id = LoadBe32(data);
  return kOpDone;
}

int EccMultiplyAdd(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, std::uint16_t operation,
                   Operand scalar, Operand point1, Operand point2, AnswerBuffer* answer) {
  return WholeAnswer(transport, cmd::ECCMultAdd(app_id, container_id, operation, scalar, point1, point2), answer);
}

int EccModMultiplyAdd(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, Operand scalar1,
                      Operand scalar2, Operand scalar3, AnswerBuffer* answer) {
  return WholeAnswer(transport, cmd::ECCModMultAdd(app_id, container_id, scalar1, scalar2, scalar3), answer);
}

int DecryptWithContainerEcc(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                            Span cipher_record, AnswerBuffer* plaintext) {
  // Only the two ids and the counted cipher record are sent, so no key bytes travel, unlike
  // DecryptWithExternalEcc.
  return WholeAnswer(transport, cmd::ECCDecrypt(app_id, container_id, cipher_record), plaintext);
}

int ReadPublicKey(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, std::uint8_t selector,
                  AnswerBuffer* answer) {
  return WholeAnswer(transport, cmd::ExportPublicKey(app_id, container_id, selector), answer);
}

}  // namespace vel
