// SM2 key agreement on the token (the initiator's two steps and the responder's one step) and the
// token's point and scalar arithmetic. The token computes; this side packs records and unpacks
// answers. Outputs are written only on success.
#include <cstring>

#include "cmd_agreement.h"
#include "cmd_device.h"
#include "ecc_records_interim.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"
#include "cmd_cipher.h"
#include "wiped_bytes.h"

using namespace vel;

namespace {

constexpr std::int32_t kPublicKeyRecordSize = 68;
// Room 132: the whole answer is at most 128 bytes, of which the last four are the handle value.
constexpr std::int32_t kAgreementDataCapacity = 132 - 4 - 4;
constexpr std::int32_t kAgreementKeyCapacity = 128;
constexpr std::int32_t kPointResultCapacity = 1024;
constexpr std::int32_t kScalarResultCapacity = 128;
constexpr std::int32_t kTempKeyAnswerSize = 4 + 64;  // 4 bytes not used, X, Y
constexpr ULONG kMaxOperandBits = 512;
// Two IDs and two key records travel in one command of at most 4096 data bytes.
constexpr ULONG kMaxIdLength = 1024;

struct ContainerContext {
  CscContainer* container = nullptr;
  CscApplication* application = nullptr;
  CscDevice* device = nullptr;
};

bool FindContainerContext(HANDLE handle, ContainerContext* context) {
  context->container = handle != nullptr ? FindContainer(handle, &context->application, &context->device) : nullptr;
  return context->container != nullptr;
}

bool IdValid(const BYTE* id, ULONG length) { return (id != nullptr || length == 0) && length <= kMaxIdLength; }

ByteRun IdRun(const BYTE* id, ULONG length) { return ByteRun{id, length}; }

// The temporary public key from answer bytes 4 to 67; bytes 0 to 31 of each field stay as they are.
void WriteTempKey(const std::uint8_t* answer, ECCPUBLICKEYBLOB* blob) {
  blob->BitLen = 256;
  std::memcpy(blob->XCoordinate + 32, answer + 4, 32);
  std::memcpy(blob->YCoordinate + 32, answer + 36, 32);
}

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                              ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                              HANDLE* phAgreementHandle) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    ContainerContext context;
    if (!FindContainerContext(hContainer, &context)) return SAR_INVALIDPARAMERR;
    if (pTempECCPubKeyBlob == nullptr || phAgreementHandle == nullptr || !IdValid(pbID, ulIDLen)) {
      return SAR_INVALIDPARAMERR;
    }
    std::uint8_t answer[kAgreementDataCapacity] = {};
    std::int32_t length = kAgreementDataCapacity;
    std::uint32_t agreement = 0;
    Capdu* built = cmd::GenerateAgreementDataWithECC(context.container->appId, context.container->containerId, ulAlgId,
                                                     IdRun(pbID, ulIDLen));
    if (ExchangeWithTrailingValue(context.device->transport, built, answer, &length, &agreement) != kOpDone) {
      return LastStatusResult();
    }
    if (length < kTempKeyAnswerSize) return LastStatusResult();  // 0x9000: the answer is too short
    WriteTempKey(answer, pTempECCPubKeyBlob);
    *phAgreementHandle = NewKey(*context.container, agreement, ulAlgId);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                                    ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                                    BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    ContainerContext context;
    if (!FindContainerContext(hContainer, &context)) return SAR_INVALIDHANDLEERR;
    if (pSponsorECCPubKeyBlob == nullptr || pSponsorTempECCPubKeyBlob == nullptr || pTempECCPubKeyBlob == nullptr ||
        phKeyHandle == nullptr || !IdValid(pbID, ulIDLen) || !IdValid(pbSponsorID, ulSponsorIDLen)) {
      return SAR_INVALIDPARAMERR;
    }
    std::uint8_t sponsor_key[kPublicKeyRecordSize];
    std::uint8_t sponsor_temp_key[kPublicKeyRecordSize];
    EccPublicKeyRecord(*pSponsorECCPubKeyBlob, sponsor_key);
    EccPublicKeyRecord(*pSponsorTempECCPubKeyBlob, sponsor_temp_key);
    std::uint8_t answer[kAgreementKeyCapacity] = {};
    std::int32_t length = kAgreementKeyCapacity;
    std::uint32_t key_id = 0;
    Capdu* built = cmd::GenerateAgreementDataAndKeyWithECC(
        context.container->appId, context.container->containerId, ulAlgId, ByteRun{sponsor_key, kPublicKeyRecordSize},
        ByteRun{sponsor_temp_key, kPublicKeyRecordSize}, IdRun(pbSponsorID, ulSponsorIDLen), IdRun(pbID, ulIDLen));
    if (ExchangeWithTrailingValue(context.device->transport, built, answer, &length, &key_id) != kOpDone) {
      return LastStatusResult();
    }
    if (length < kTempKeyAnswerSize) return LastStatusResult();
    WriteTempKey(answer, pTempECCPubKeyBlob);
    *phKeyHandle = NewKey(*context.container, key_id, ulAlgId);
    return SAR_OK;
  });
}

// The agreement handle stays open; the new key belongs to its container.
ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                    HANDLE* phKeyHandle) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscContainer* container = nullptr;
    CscApplication* application = nullptr;
    CscDevice* device = nullptr;
    CscKey* agreement =
        hAgreementHandle != nullptr ? FindKey(hAgreementHandle, &container, &application, &device) : nullptr;
    if (agreement == nullptr) return SAR_INVALIDHANDLEERR;
    if (pECCPubKeyBlob == nullptr || pTempECCPubKeyBlob == nullptr || phKeyHandle == nullptr ||
        !IdValid(pbID, ulIDLen)) {
      return SAR_INVALIDPARAMERR;
    }
    std::uint8_t peer_key[kPublicKeyRecordSize];
    std::uint8_t peer_temp_key[kPublicKeyRecordSize];
    EccPublicKeyRecord(*pECCPubKeyBlob, peer_key);
    EccPublicKeyRecord(*pTempECCPubKeyBlob, peer_temp_key);
    std::uint32_t key_id = 0;
    Capdu* built = cmd::GenerateKeyWithECC(container->appId, container->containerId, agreement->keyId,
                                           ByteRun{peer_key, kPublicKeyRecordSize},
                                           ByteRun{peer_temp_key, kPublicKeyRecordSize}, IdRun(pbID, ulIDLen));
    if (ExchangeForLeadingValue(device->transport, built, &key_id) != kOpDone) return LastStatusResult();
    *phKeyHandle = NewKey(*container, key_id, agreement->algId);
    return SAR_OK;
  });
}

// The token's point arithmetic; the meaning of `ulOperation` (0, 1 or 2) is the token's. A result
// whose bit length is not 256 comes back with both coordinates zero.
ULONG DEVAPI SKF_ECCMultAdd(HCONTAINER hContainer, ULONG ulOperation, ECCPRIVATEKEYBLOB* pScalarBlob,
                            ECCPUBLICKEYBLOB* pPointBlob1, ECCPUBLICKEYBLOB* pPointBlob2,
                            ECCPUBLICKEYBLOB* pResultBlob) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (ulOperation > 2 || (hContainer == nullptr && ulOperation != 0) || pResultBlob == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    ContainerContext context;
    if (!FindContainerContext(hContainer, &context)) return SAR_INVALIDHANDLEERR;
    if (context.application->pinVerified != 1) return SAR_USER_PIN_NOT_INITIALIZED;
    if (context.device->transport == nullptr) return SAR_INVALIDPARAMERR;
    // Operands wider than the records hold are refused before anything is sent.
    if ((pScalarBlob != nullptr && pScalarBlob->BitLen > kMaxOperandBits) ||
        (pPointBlob1 != nullptr && pPointBlob1->BitLen > kMaxOperandBits) ||
        (pPointBlob2 != nullptr && pPointBlob2->BitLen > kMaxOperandBits)) {
      return SAR_INVALIDPARAMERR;
    }
    std::uint8_t scalar[kEccScalarRecordSize] = {};
    std::uint8_t point1[kPublicKeyRecordSize] = {};
    std::uint8_t point2[kPublicKeyRecordSize] = {};
    if (pScalarBlob != nullptr) EccScalarRecord(*pScalarBlob, scalar);
    if (pPointBlob1 != nullptr) EccPublicKeyRecord(*pPointBlob1, point1);
    if (pPointBlob2 != nullptr) EccPublicKeyRecord(*pPointBlob2, point2);
    const Operand operands[3] = {{pScalarBlob == nullptr, ByteRun{scalar, kEccScalarRecordSize}},
                                 {pPointBlob1 == nullptr, ByteRun{point1, kPublicKeyRecordSize}},
                                 {pPointBlob2 == nullptr, ByteRun{point2, kPublicKeyRecordSize}}};
    std::uint8_t answer[kPointResultCapacity] = {};
    std::int32_t length = kPointResultCapacity;
    Capdu* built = cmd::ECCMultAdd(context.container->appId, context.container->containerId, ulOperation,
                                   operands[0], operands[1], operands[2]);
    const int result = ExchangeForAnswer(context.device->transport, built, answer, &length);
    WipeBytes(scalar, sizeof(scalar));
    if (result != kOpDone) return LastStatusResult();
    if (length < 4) return LastStatusResult();  // 0x9000: no bit length
    const std::uint32_t bits = Be32(answer);
    if (bits == 256 && length < kTempKeyAnswerSize) return LastStatusResult();
    std::memset(pResultBlob, 0, sizeof(*pResultBlob));
    pResultBlob->BitLen = bits;
    if (bits == 256) {
      std::memcpy(pResultBlob->XCoordinate + 32, answer + 4, 32);
      std::memcpy(pResultBlob->YCoordinate + 32, answer + 36, 32);
    }
    return SAR_OK;
  });
}

// The token's scalar arithmetic; the operation is the token's. A result whose bit length is not
// 256 comes back zero.
ULONG DEVAPI SKF_ECCModMultAdd(HCONTAINER hContainer, ECCPRIVATEKEYBLOB* pScalarBlob1,
                               ECCPRIVATEKEYBLOB* pScalarBlob2, ECCPRIVATEKEYBLOB* pScalarBlob3,
                               ECCPRIVATEKEYBLOB* pResultBlob) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hContainer == nullptr || pResultBlob == nullptr || pScalarBlob2 == nullptr) return SAR_INVALIDPARAMERR;
    ContainerContext context;
    if (!FindContainerContext(hContainer, &context)) return SAR_INVALIDHANDLEERR;
    if (context.application->pinVerified != 1) return SAR_USER_PIN_NOT_INITIALIZED;
    const ECCPRIVATEKEYBLOB* blobs[3] = {pScalarBlob1, pScalarBlob2, pScalarBlob3};
    std::uint8_t records[3][kEccScalarRecordSize] = {};
    Operand operands[3];
    for (int i = 0; i < 3; ++i) {
      if (blobs[i] != nullptr && blobs[i]->BitLen > kMaxOperandBits) return SAR_INVALIDPARAMERR;
      if (blobs[i] != nullptr) EccScalarRecord(*blobs[i], records[i]);
      operands[i] = Operand{blobs[i] == nullptr, ByteRun{records[i], kEccScalarRecordSize}};
    }
    std::uint8_t answer[kScalarResultCapacity] = {};
    std::int32_t length = kScalarResultCapacity;
    Capdu* built =
        cmd::ECCModMultAdd(context.container->appId, context.container->containerId, operands[0], operands[1], operands[2]);
    const int result = ExchangeForAnswer(context.device->transport, built, answer, &length);
    WipeBytes(records, sizeof(records));
    if (result != kOpDone) {
      WipeBytes(answer, sizeof(answer));
      return LastStatusResult();
    }
    if (length < 4) return LastStatusResult();
    const std::uint32_t bits = Be32(answer);
    if (bits == 256 && length < 4 + 32) return LastStatusResult();
    std::memset(pResultBlob, 0, sizeof(*pResultBlob));
    pResultBlob->BitLen = bits;
    if (bits == 256) std::memcpy(pResultBlob->PrivateKey + 32, answer + 4, 32);
    WipeBytes(answer, sizeof(answer));
    return SAR_OK;
  });
}

}  // extern "C"
