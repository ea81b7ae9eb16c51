// Session-key, block-cipher, digest and MAC commands. Builders return a new Capdu the caller owns;
// the helpers exchange one command each and return 0 done, 1 exchange failed, 2 another status
// word than 0x9000, 3 an answer that does not fit the caller's buffer or is too short.
#ifndef VEL_SKF_CMD_CIPHER_H
#define VEL_SKF_CMD_CIPHER_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"

namespace vel {

constexpr std::int32_t kSymmKeySize = 16;

// Digest codes as the token knows them.
enum DigestCode : std::uint8_t { kDigestSm3 = 1, kDigestSha1 = 2, kDigestSha256 = 3 };

// The steps of a cipher stream that carry data and answer with output.
enum class CipherStep { kEncryptUpdate, kEncryptFinal, kDecryptUpdate, kDecryptFinal, kMacUpdate, kMacFinal };

// What the initialisers send besides the ids: the key's algorithm (not sent for decryption), the
// IV, the padding type and the feedback bit length.
struct CipherStart {
  std::uint32_t algId = 0;
  const std::uint8_t* iv = nullptr;
  std::uint32_t ivLength = 0;
  std::uint32_t padding = 0;
  std::uint32_t feedBits = 0;
};

// The ids that address a session key on the token.
struct KeyAddress {
  std::uint32_t appId = 0;
  std::uint32_t containerId = 0;
  std::uint32_t keyId = 0;
};

namespace cmd {
Capdu* ImportSessionKey(std::uint32_t app_id, std::uint32_t container_id, std::uint8_t p1, std::uint32_t alg_id,
                        const std::uint8_t* wrapped, std::int32_t wrapped_length);
Capdu* SetSymmKey(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                  const std::uint8_t key[kSymmKeySize]);
Capdu* EncryptInit(const KeyAddress& key, const CipherStart& start);
Capdu* DecryptInit(const KeyAddress& key, const CipherStart& start);
Capdu* MacInit(const KeyAddress& key, const CipherStart& start);
Capdu* CipherData(CipherStep step, const KeyAddress& key, const std::uint8_t* input, std::int32_t length);
Capdu* DestroySessionKey(const KeyAddress& key);
// The identity form goes out only for SM3 with both a public-key record and an ID.
Capdu* DigestInit(std::uint8_t code, const std::uint8_t* record, std::int32_t record_length, const std::uint8_t* id,
                  std::int32_t id_length);
Capdu* Digest(const std::uint8_t* message, std::int32_t length);
Capdu* DigestUpdate(const std::uint8_t* message, std::int32_t length);
// An empty message selects the form without data.
Capdu* DigestFinal(const std::uint8_t* message, std::int32_t length);
}  // namespace cmd

// "ImportSessionKey" / "SetSymmKey": the new key's id from the first two answer bytes.
int ImportWrappedKey(CdeviceBase* transport, std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                     const std::uint8_t* wrapped, std::int32_t wrapped_length, std::uint32_t* key_id);
int LoadPlainKey(CdeviceBase* transport, std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                 const std::uint8_t key[kSymmKeySize], std::uint32_t* key_id);

int StartEncryption(CdeviceBase* transport, const KeyAddress& key, const CipherStart& start);
int StartDecryption(CdeviceBase* transport, const KeyAddress& key, const CipherStart& start);
int StartMac(CdeviceBase* transport, const KeyAddress& key, const CipherStart& start);
int DestroyKey(CdeviceBase* transport, const KeyAddress& key);

// One data step of a stream: `*length` is the output capacity on entry and the answer's length on
// return. The MAC update answers with its status only (the output stays empty).
int RunCipherStep(CdeviceBase* transport, CipherStep step, const KeyAddress& key, const std::uint8_t* input,
                  std::int32_t input_length, std::uint8_t* output, std::int32_t* length);

int StartDigest(CdeviceBase* transport, std::uint8_t code, const std::uint8_t* record, std::int32_t record_length,
                const std::uint8_t* id, std::int32_t id_length);
int DigestWhole(CdeviceBase* transport, const std::uint8_t* message, std::int32_t length, std::uint8_t* digest,
                std::int32_t* digest_length);
int DigestPiece(CdeviceBase* transport, const std::uint8_t* message, std::int32_t length);
int FinishDigest(CdeviceBase* transport, std::uint8_t* digest, std::int32_t* digest_length);

// Exchanges `built` (freed on every path) and copies its whole answer to `output`: `*length` is the
// capacity on entry and the answer's length on return; a longer answer gives 3 with nothing copied.
int ExchangeForAnswer(CdeviceBase* transport, Capdu* built, std::uint8_t* output, std::int32_t* length);

}  // namespace vel

#endif  // VEL_SKF_CMD_CIPHER_H
