/*
 * Builds the session-key, cipher, MAC and digest commands and exchanges them one at a time.
 * Builders construct a Capdu with class 0x80 and fill its data through CommandData. The helpers
 * pass it straight to StatusOnly, KeyIdAnswer or ExchangeForAnswer, each of which takes ownership
 * and frees it. RunCipherStep carries the data steps of a stream begun by StartEncryption,
 * StartDecryption or StartMac. The digest helpers split likewise into a start, one whole message
 * or several pieces, and a final step.
 */
#include "cmd_cipher.h"

#include <cstring>
#include <memory>

#include "cmd_device.h"
#include "command_data.h"

namespace vel {

namespace {

// Form, instruction byte and name of one data step's command.
struct StepCommand {
  std::int32_t type;
  std::uint8_t ins;
  const char* name;
};

// Only MAC update goes out as case 3, with no expected answer. kMacFinal, and any value outside
// the enumeration, fall past the switch to the MAC final command.
StepCommand StepOf(CipherStep step) {
  switch (step) {
    case CipherStep::kEncryptUpdate:
      return {APDU_EXT_CASE4, 0xA8, "EncryptUpdate"};
    case CipherStep::kEncryptFinal:
      return {APDU_EXT_CASE4, 0xAA, "EncryptFinal"};
    case CipherStep::kDecryptUpdate:
      return {APDU_EXT_CASE4, 0xB0, "DecryptUpdate"};
    case CipherStep::kDecryptFinal:
      return {APDU_EXT_CASE4, 0xB2, "DecryptFinal"};
    case CipherStep::kMacUpdate:
      return {APDU_EXT_CASE3, 0xC0, "MacUpdate"};
    case CipherStep::kMacFinal:
      break;
  }
  return {APDU_EXT_CASE4, 0xC2, "MacFinal"};
}

// Appends the application, container and key ids in that order; every key-addressed command begins
// with them.
CommandData& Ids(CommandData& data, const KeyAddress& key) {
  return data.U16(key.appId).U16(key.containerId).U16(key.keyId);
}

// The ids, [the algorithm,] the IV with its 2-byte length, the padding type and the feedback bits.
Capdu* InitCommand(std::int32_t type, std::uint8_t ins, const char* name, const KeyAddress& key,
                   const CipherStart& start, bool with_algorithm) {
  auto* capdu = new Capdu(type, 0x80, ins, 0x00, 0x00, name);
  CommandData data;
  Ids(data, key);
  // DecryptInit passes false, so its data goes straight from the ids to the IV length.
  if (with_algorithm) data.U32(start.algId);
  // The count given to Raw is ivLength itself, so iv must hold ivLength bytes.
  data.U16(start.ivLength).Raw(start.iv, start.ivLength).U32(start.padding).U32(start.feedBits);
  data.SetOn(capdu);
  return capdu;
}

// For commands whose only result is their status word; the command is freed on every return.
int StatusOnly(CdeviceBase* transport, Capdu* built) {
  std::unique_ptr<Capdu> capdu(built);
  return ExchangeCommand(transport, capdu.get());
}

// The 16-bit key id at the start of the answer.
int KeyIdAnswer(CdeviceBase* transport, Capdu* built, std::uint32_t* key_id) {
  std::unique_ptr<Capdu> capdu(built);
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t length = 0;
  const std::uint8_t* answer = capdu->ResponseData(&length);
  // Answers shorter than two bytes give 3; any bytes after the id are ignored. For 0x01 0x02 the
  // id is 0x0102.
  if (length < 2 || answer == nullptr) return kOpBadLength;
  *key_id = static_cast<std::uint32_t>(answer[0] << 8 | answer[1]);
  return kOpDone;
}

}  // namespace

namespace cmd {

Capdu* ImportSessionKey(std::uint32_t app_id, std::uint32_t container_id, std::uint8_t p1, std::uint32_t alg_id,
                        const std::uint8_t* wrapped, std::int32_t wrapped_length) {
  auto* capdu = new Capdu(APDU_EXT_CASE4, 0x80, 0xA0, p1, 0x00, "ImportSessionKey");
  // A negative length is sent as zero, both in the length field and in the number of bytes copied.
  const auto length = static_cast<std::uint32_t>(wrapped_length > 0 ? wrapped_length : 0);
  CommandData().U16(app_id).U16(container_id).U32(alg_id).U32(length).Raw(wrapped, length).SetOn(capdu);
  return capdu;
}

Capdu* SetSymmKey(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                  const std::uint8_t key[kSymmKeySize]) {
  auto* capdu = new Capdu(APDU_EXT_CASE4, 0x80, 0xA2, 0x00, 0x00, "SetSymmKey");
  // The key is always kSymmKeySize (16) bytes, sent after the ids and algorithm with no length
  // field.
  CommandData().U16(app_id).U16(container_id).U32(alg_id).Raw(key, kSymmKeySize).SetOn(capdu);
  return capdu;
}

Capdu* EncryptInit(const KeyAddress& key, const CipherStart& start) {
  return InitCommand(APDU_EXT_CASE3, 0xA4, "EncryptInit", key, start, true);
}

Capdu* DecryptInit(const KeyAddress& key, const CipherStart& start) {
  // Decryption differs from the other two initialisers in its form (case 4) and in leaving out the
  // algorithm.
  return InitCommand(APDU_EXT_CASE4, 0xAC, "DecryptInit", key, start, false);
}

Capdu* MacInit(const KeyAddress& key, const CipherStart& start) {
  return InitCommand(APDU_EXT_CASE3, 0xBC, "MacInit", key, start, true);
}

Capdu* CipherData(CipherStep step, const KeyAddress& key, const std::uint8_t* input, std::int32_t length) {
  const StepCommand command = StepOf(step);
  auto* capdu = new Capdu(command.type, 0x80, command.ins, 0x00, 0x00, command.name);
  CommandData data;
  // A zero or negative input length sends only the three ids.
  Ids(data, key).Raw(input, length > 0 ? static_cast<std::size_t>(length) : 0).SetOn(capdu);
  return capdu;
}

Capdu* DestroySessionKey(const KeyAddress& key) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0xC4, 0x00, 0x00, "DestroySessionKey");
  CommandData data;
  Ids(data, key).SetOn(capdu);
  return capdu;
}

Capdu* DigestInit(std::uint8_t code, const std::uint8_t* record, std::int32_t record_length, const std::uint8_t* id,
                  std::int32_t id_length) {
  // The identity form needs SM3, a non-empty record and a non-empty ID. If any is missing, or the
  // code names another digest, only the four header bytes go out, with the code in P2.
  const bool identity = code == kDigestSm3 && record != nullptr && record_length > 0 && id != nullptr && id_length > 0;
  if (!identity) return new Capdu(APDU_CASE1, 0x80, 0xB4, 0x00, code, "DigestInit");
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0xB4, 0x00, code, "DigestInit");
  const auto id_size = static_cast<std::uint32_t>(id_length);
  // Identity data is the record, then the ID's length through U32, then the ID.
  CommandData().Raw(record, static_cast<std::size_t>(record_length)).U32(id_size).Raw(id, id_size).SetOn(capdu);
  return capdu;
}

Capdu* Digest(const std::uint8_t* message, std::int32_t length) {
  auto* capdu = new Capdu(APDU_EXT_CASE4, 0x80, 0xB6, 0x00, 0x00, "Digest");
  capdu->SetData(message, length);
  return capdu;
}

Capdu* DigestUpdate(const std::uint8_t* message, std::int32_t length) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0xB8, 0x00, 0x00, "DigestUpdate");
  capdu->SetData(message, length);
  return capdu;
}

Capdu* DigestFinal(const std::uint8_t* message, std::int32_t length) {
  // A null or empty message gives the case-2 form, which carries no data; FinishDigest always
  // takes this path.
  if (message == nullptr || length <= 0) return new Capdu(APDU_EXT_CASE2, 0x80, 0xBA, 0x00, 0x00, "DigestFinal");
  auto* capdu = new Capdu(APDU_EXT_CASE4, 0x80, 0xBA, 0x00, 0x00, "DigestFinal");
  capdu->SetData(message, length);
  return capdu;
}

}  // namespace cmd

int ExchangeForAnswer(CdeviceBase* transport, Capdu* built, std::uint8_t* output, std::int32_t* length) {
  std::unique_ptr<Capdu> capdu(built);
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t answer_length = 0;
  const std::uint8_t* answer = capdu->ResponseData(&answer_length);
  // When the answer is longer than the room, nothing is copied and *length is left unchanged.
  if (answer_length > *length) return kOpBadLength;
  if (answer_length > 0) std::memcpy(output, answer, static_cast<std::size_t>(answer_length));
  *length = answer_length;
  return kOpDone;
}

int ImportWrappedKey(CdeviceBase* transport, std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                     const std::uint8_t* wrapped, std::int32_t wrapped_length, std::uint32_t* key_id) {
  // P1 is always 0 here.
  return KeyIdAnswer(transport, cmd::ImportSessionKey(app_id, container_id, 0, alg_id, wrapped, wrapped_length),
                     key_id);
}

int LoadPlainKey(CdeviceBase* transport, std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                 const std::uint8_t key[kSymmKeySize], std::uint32_t* key_id) {
  return KeyIdAnswer(transport, cmd::SetSymmKey(app_id, container_id, alg_id, key), key_id);
}

int StartEncryption(CdeviceBase* transport, const KeyAddress& key, const CipherStart& start) {
  return StatusOnly(transport, cmd::EncryptInit(key, start));
}

int StartDecryption(CdeviceBase* transport, const KeyAddress& key, const CipherStart& start) {
  return StatusOnly(transport, cmd::DecryptInit(key, start));
}

int StartMac(CdeviceBase* transport, const KeyAddress& key, const CipherStart& start) {
  return StatusOnly(transport, cmd::MacInit(key, start));
}

int DestroyKey(CdeviceBase* transport, const KeyAddress& key) {
  return StatusOnly(transport, cmd::DestroySessionKey(key));
}

int RunCipherStep(CdeviceBase* transport, CipherStep step, const KeyAddress& key, const std::uint8_t* input,
                  std::int32_t input_length, std::uint8_t* output, std::int32_t* length) {
  Capdu* built = cmd::CipherData(step, key, input, input_length);
  // The MAC update's output length is set to zero before the exchange, so it stays zero even when
  // the exchange fails.
  if (step == CipherStep::kMacUpdate) {
    *length = 0;
    return StatusOnly(transport, built);
  }
  return ExchangeForAnswer(transport, built, output, length);
}

int StartDigest(CdeviceBase* transport, std::uint8_t code, const std::uint8_t* record, std::int32_t record_length,
                const std::uint8_t* id, std::int32_t id_length) {
  return StatusOnly(transport, cmd::DigestInit(code, record, record_length, id, id_length));
}

int DigestWhole(CdeviceBase* transport, const std::uint8_t* message, std::int32_t length, std::uint8_t* digest,
                std::int32_t* digest_length) {
  return ExchangeForAnswer(transport, cmd::Digest(message, length), digest, digest_length);
}

int DigestPiece(CdeviceBase* transport, const std::uint8_t* message, std::int32_t length) {
  return StatusOnly(transport, cmd::DigestUpdate(message, length));
}

int FinishDigest(CdeviceBase* transport, std::uint8_t* digest, std::int32_t* digest_length) {
  return ExchangeForAnswer(transport, cmd::DigestFinal(nullptr, 0), digest, digest_length);
}

}  // namespace vel
