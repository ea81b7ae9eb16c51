// Asymmetric key commands: RSA and SM2 key pairs, signatures, session-key export under a public
// key, operations with external keys, SM2 key agreement, the token's point and scalar arithmetic,
// SM2 decryption and public-key export. Builders return a new Capdu the caller owns; the wrappers
// exchange it and return 0 (done), 1 (exchange failed), 2 (other status word) or 3 (the answer is
// longer than the room given or shorter than the fields taken from it; nothing copied).
#ifndef VEL_SKF_CMD_KEYS_H
#define VEL_SKF_CMD_KEYS_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"

namespace vel {

// The command data of one key command is assembled in a buffer of this size. A command whose data
// would not fit is built without data, which the encoder refuses (pseudo status word 0x8001):
// callers refuse such inputs before they build.
constexpr std::int32_t kKeyCommandDataLimit = 4096;

// "ECCSignData" mode in which the data is a finished 32-byte digest and no signer ID is sent.
constexpr std::uint8_t kEccSignDigest = 2;
// "RSASignData" and "RSAVerify" always go with P1 = P2 = 2.
constexpr std::uint8_t kRsaSignParameter = 2;
// "ExportPublicKey" selectors.
constexpr std::uint8_t kSigningKey = 0;
constexpr std::uint8_t kEncryptionKey = 1;

// A byte string argument.
struct Span {
  const std::uint8_t* data;
  std::uint32_t length;
};

// An operand of the token's arithmetic: absent operands travel as zero bytes of the record's size.
struct Operand {
  bool absent;
  Span record;
};

namespace cmd {
Capdu* GenRSAKeyPair(std::uint16_t app_id, std::uint16_t container_id, std::uint16_t bits);
Capdu* ImportRSAKeyPair(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t sym_alg_id, Span wrapped_key,
                        std::uint32_t reserved, Span encrypted_key_pair);
Capdu* RSASignData(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t p1, std::uint8_t p2, Span data);
Capdu* RSAVerify(std::uint8_t p1, std::uint8_t p2, Span public_key_record, Span data, Span signature);
Capdu* RSAExportSessionKey(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t alg_id,
                           Span public_key_record);
Capdu* ExRSAPubKeyOperation(Span public_key_record, Span input);
Capdu* GenECCKeyPair(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t bits);
Capdu* GenECCKeyPairEx(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t bits);
Capdu* ImportECCKeyPair(std::uint16_t app_id, std::uint16_t container_id, Span enveloped_key_record);
Capdu* ECCSignData(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t mode, Span id, Span data);
Capdu* ECCVerify(Span public_key_record, Span data, Span signature);
Capdu* ECCExportSessionKey(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t alg_id,
                           Span public_key_record);
Capdu* ExECCEncrypt(Span public_key_record, Span plaintext);
Capdu* ExECCDecrypt(const std::uint8_t private_key[32], Span short_cipher_record);
Capdu* GenerateAgreementDataWithECC(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t alg_id, Span id);
Capdu* GenerateAgreementDataAndKeyWithECC(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t alg_id,
                                          Span sponsor_key_record, Span sponsor_temp_key_record, Span sponsor_id,
                                          Span own_id);
Capdu* GenerateKeyWithECC(std::uint16_t app_id, std::uint16_t container_id, std::uint32_t agreement_handle,
                          Span peer_key_record, Span peer_temp_key_record, Span id);
Capdu* ImportECCKeyPair2(std::uint16_t app_id, std::uint16_t container_id, Span enveloped_key_record);
Capdu* ECCMultAdd(std::uint16_t app_id, std::uint16_t container_id, std::uint16_t operation, Operand scalar,
                  Operand point1, Operand point2);
// The absence flag of the second operand is not sent.
Capdu* ECCModMultAdd(std::uint16_t app_id, std::uint16_t container_id, Operand scalar1, Operand scalar2,
                     Operand scalar3);
Capdu* ECCDecrypt(std::uint16_t app_id, std::uint16_t container_id, Span cipher_record);
Capdu* ExportPublicKey(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t selector);
}  // namespace cmd

// Room for an answer: `data` holds `capacity` bytes; `length` receives the bytes copied.
struct AnswerBuffer {
  std::uint8_t* data;
  std::int32_t capacity;
  std::int32_t length;
};

// Wrappers. The container-bound ones take the application and container ids of the handles.
int GenerateRsaKeyPair(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, std::uint16_t bits,
                       AnswerBuffer* answer);
int ImportRsaKeyPair(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                     std::uint32_t sym_alg_id, Span wrapped_key, std::uint32_t reserved, Span encrypted_key_pair);
int SignWithRsa(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, Span data,
                AnswerBuffer* signature);
int VerifyRsaSignature(CdeviceBase* transport, Span public_key_record, Span data, Span signature);
// The key id (first two answer bytes) and the wrapped key (the rest).
int ExportSessionKeyUnderRsa(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                             std::uint32_t alg_id, Span public_key_record, AnswerBuffer* wrapped_key,
                             std::uint16_t* key_id);
int RsaPublicKeyOperation(CdeviceBase* transport, Span public_key_record, Span input, AnswerBuffer* output);
int GenerateEccKeyPair(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, AnswerBuffer* answer);
int GenerateEccKeyPairEx(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                         AnswerBuffer* answer);
int ImportEccKeyPair(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                     Span enveloped_key_record);
int ImportEccKeyPair2(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                      Span enveloped_key_record);
// Signs a finished 32-byte digest (mode 2).
int SignEccDigest(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, Span digest,
                  AnswerBuffer* answer);
int VerifyEccSignature(CdeviceBase* transport, Span public_key_record, Span data, Span signature);
// Every answer byte but the last two, and the key id (the last two).
int ExportSessionKeyUnderEcc(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                             std::uint32_t alg_id, Span public_key_record, AnswerBuffer* answer,
                             std::uint16_t* key_id);
int EncryptWithExternalEcc(CdeviceBase* transport, Span public_key_record, Span plaintext, AnswerBuffer* answer);
int DecryptWithExternalEcc(CdeviceBase* transport, const std::uint8_t private_key[32], Span short_cipher_record,
                           AnswerBuffer* plaintext);
// Every answer byte but the last four, and the agreement handle value (the last four). The part
// copied must fit `answer`'s room: a caller whose whole answer may take at most its room less four
// bytes passes that room less eight.
int GenerateAgreementData(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                          std::uint32_t alg_id, Span id, AnswerBuffer* answer, std::uint32_t* agreement_handle);
// Every answer byte but the last four, and the key id (the last four).
int GenerateAgreementDataAndKey(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                                std::uint32_t alg_id, Span sponsor_key_record, Span sponsor_temp_key_record,
                                Span sponsor_id, Span own_id, AnswerBuffer* answer, std::uint32_t* key_id);
// The key id (the first four answer bytes).
int GenerateAgreedKey(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                      std::uint32_t agreement_handle, Span peer_key_record, Span peer_temp_key_record, Span id,
                      std::uint32_t* key_id);
int EccMultiplyAdd(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, std::uint16_t operation,
                   Operand scalar, Operand point1, Operand point2, AnswerBuffer* answer);
int EccModMultiplyAdd(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, Operand scalar1,
                      Operand scalar2, Operand scalar3, AnswerBuffer* answer);
int DecryptWithContainerEcc(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                            Span cipher_record, AnswerBuffer* plaintext);
int ReadPublicKey(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id, std::uint8_t selector,
                  AnswerBuffer* answer);

}  // namespace vel

#endif  // VEL_SKF_CMD_KEYS_H
