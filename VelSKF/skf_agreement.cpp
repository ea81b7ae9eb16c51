// SM2 key agreement on the token (the initiator's two steps and the responder's one step) and the
// token's point and scalar arithmetic. The token computes; this side packs records and unpacks
// answers. Outputs are written only on success.
#include <cstring>

#include "cmd_device.h"
#include "cmd_keys.h"
#include "secure_wipe.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"
#include "token_records.h"

using namespace vel;

namespace {

// Room 132: the whole answer is at most 128 bytes, of which the last four are the handle value.
constexpr std::int32_t kAgreementDataCapacity = 132 - 4 - 4;
// Answer room of the responder's command.
constexpr std::int32_t kAgreementKeyCapacity = 128;
constexpr std::int32_t kPointResultCapacity = 1024;
constexpr std::int32_t kScalarResultCapacity = 128;
// An answer shorter than this is refused before any blob is written, so a short answer leaves the
// caller's temporary key unchanged.
constexpr std::int32_t kTempKeyAnswerSize = 4 + 64;  // 4 bytes not used, X, Y
// Operands are refused above 512 bits, both in point and in scalar arithmetic.
constexpr ULONG kMaxOperandBits = 512;
// Two IDs and two key records travel in one command of at most 4096 data bytes.
constexpr ULONG kMaxIdLength = 1024;

// The container a HANDLE names, with the application and device that FindContainer reports along
// with it.
struct ContainerContext {
  CscContainer* container = nullptr;
  CscApplication* application = nullptr;
  CscDevice* device = nullptr;
};

// The commands take 16-bit ids, so the container's wider fields are cut to their low 16 bits.
std::uint16_t ContainerAppId(const ContainerContext& context) {
  return static_cast<std::uint16_t>(context.container->appId);
}
std::uint16_t ContainerId(const ContainerContext& context) {
  return static_cast<std::uint16_t>(context.container->containerId);
}

// A null handle is never looked up. The result is false whenever no container was found.
bool FindContainerContext(HANDLE handle, ContainerContext* context) {
  context->container = handle != nullptr ? FindContainer(handle, &context->application, &context->device) : nullptr;
  return context->container != nullptr;
}

// A null ID is allowed only with length 0, and no ID may be longer than 1024 bytes.
bool IdValid(const BYTE* id, ULONG length) { return (id != nullptr || length == 0) && length <= kMaxIdLength; }

Span IdSpan(const BYTE* id, ULONG length) { return Span{id, length}; }

Span RecordSpan(const RecordBytes& record) { return Span{record.data(), static_cast<std::uint32_t>(record.size())}; }

// The temporary public key from answer bytes 4 to 67; bytes 0 to 31 of each field stay as they are.
void WriteTempKey(const std::uint8_t* answer, ECCPUBLICKEYBLOB* blob) { PutEccPoint(answer + 4, blob); }

}  // namespace

extern "C" {

// The initiator's first step: the token generates temporary key material and returns its public
// key and an id. That id becomes a key object in the container, and SKF_GenerateKeyWithECC later
// passes it back as hAgreementHandle.
ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                              ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                              HANDLE* phAgreementHandle) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    ContainerContext context;
    // An unknown container gives SAR_INVALIDPARAMERR here, whereas the other two agreement
    // functions give SAR_INVALIDHANDLEERR.
    if (!FindContainerContext(hContainer, &context)) return SAR_INVALIDPARAMERR;
    if (pTempECCPubKeyBlob == nullptr || phAgreementHandle == nullptr || !IdValid(pbID, ulIDLen)) {
      return SAR_INVALIDPARAMERR;
    }
    std::uint8_t data[kAgreementDataCapacity] = {};
    AnswerBuffer answer{data, kAgreementDataCapacity, 0};
    std::uint32_t agreement = 0;
    // On any outcome other than kOpDone, LastStatusResult turns the token's last status into the
    // returned code, and no output is written.
    if (GenerateAgreementData(context.device->transport, ContainerAppId(context), ContainerId(context), ulAlgId,
                              IdSpan(pbID, ulIDLen), &answer, &agreement) != kOpDone) {
      return LastStatusResult();
    }
    if (answer.length < kTempKeyAnswerSize) return SAR_FAIL;
    // The key object for the returned id is created only after the temporary key has been written.
    WriteTempKey(data, pTempECCPubKeyBlob);
    *phAgreementHandle = NewKey(*context.container, agreement, ulAlgId);
    return SAR_OK;
  });
}

// The responder's single step: it takes the initiator's public key, temporary public key and ID,
// and gets back its own temporary public key and a handle to the agreed session key.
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
    const RecordBytes sponsor_key = EccPublicKeyRecord(*pSponsorECCPubKeyBlob);
    const RecordBytes sponsor_temp_key = EccPublicKeyRecord(*pSponsorTempECCPubKeyBlob);
    std::uint8_t data[kAgreementKeyCapacity] = {};
    AnswerBuffer answer{data, kAgreementKeyCapacity, 0};
    std::uint32_t key_id = 0;
    // The sponsor's ID travels before the responder's own ID, in this argument order.
    if (GenerateAgreementDataAndKey(context.device->transport, ContainerAppId(context), ContainerId(context), ulAlgId,
                                    RecordSpan(sponsor_key), RecordSpan(sponsor_temp_key),
                                    IdSpan(pbSponsorID, ulSponsorIDLen), IdSpan(pbID, ulIDLen), &answer,
                                    &key_id) != kOpDone) {
      return LastStatusResult();
    }
    if (answer.length < kTempKeyAnswerSize) return SAR_FAIL;
    WriteTempKey(data, pTempECCPubKeyBlob);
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
    // FindKey also reports the container, application and device that hold the agreement key. The
    // command needs the container's ids.
    CscKey* agreement =
        hAgreementHandle != nullptr ? FindKey(hAgreementHandle, &container, &application, &device) : nullptr;
    if (agreement == nullptr) return SAR_INVALIDHANDLEERR;
    if (pECCPubKeyBlob == nullptr || pTempECCPubKeyBlob == nullptr || phKeyHandle == nullptr ||
        !IdValid(pbID, ulIDLen)) {
      return SAR_INVALIDPARAMERR;
    }
    const RecordBytes peer_key = EccPublicKeyRecord(*pECCPubKeyBlob);
    const RecordBytes peer_temp_key = EccPublicKeyRecord(*pTempECCPubKeyBlob);
    std::uint32_t key_id = 0;
    // The agreement object's keyId names the data from the first step. The new key takes the
    // agreement's algId, not one from the caller.
    if (GenerateAgreedKey(device->transport, static_cast<std::uint16_t>(container->appId),
                          static_cast<std::uint16_t>(container->containerId), agreement->keyId, RecordSpan(peer_key),
                          RecordSpan(peer_temp_key), IdSpan(pbID, ulIDLen), &key_id) != kOpDone) {
      return LastStatusResult();
    }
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
    // Operations above 2 and a missing result blob are refused before the container is looked up.
    if (ulOperation > 2 || (hContainer == nullptr && ulOperation != 0) || pResultBlob == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    ContainerContext context;
    if (!FindContainerContext(hContainer, &context)) return SAR_INVALIDHANDLEERR;
    // The point arithmetic runs only after the application's PIN has been verified.
    if (context.application->pinVerified != 1) return SAR_USER_PIN_NOT_INITIALIZED;
    if (context.device->transport == nullptr) return SAR_INVALIDPARAMERR;
    // Operands wider than the records hold are refused before anything is sent.
    if ((pScalarBlob != nullptr && pScalarBlob->BitLen > kMaxOperandBits) ||
        (pPointBlob1 != nullptr && pPointBlob1->BitLen > kMaxOperandBits) ||
        (pPointBlob2 != nullptr && pPointBlob2->BitLen > kMaxOperandBits)) {
      return SAR_INVALIDPARAMERR;
    }
    // A missing operand is sent as an all-zero record of the normal size. Its Operand's first
    // field is then true.
    RecordBytes scalar = pScalarBlob != nullptr ? EccScalarRecord(*pScalarBlob) : RecordBytes(kEccScalarRecordSize, 0);
    // The scalar record may hold private-key bytes and is wiped on every exit.
    WipeOnExit wipe_scalar(scalar);
    const RecordBytes point1 =
        pPointBlob1 != nullptr ? EccPublicKeyRecord(*pPointBlob1) : RecordBytes(kEccPublicKeyRecordSize, 0);
    const RecordBytes point2 =
        pPointBlob2 != nullptr ? EccPublicKeyRecord(*pPointBlob2) : RecordBytes(kEccPublicKeyRecordSize, 0);
    std::uint8_t data[kPointResultCapacity] = {};
    AnswerBuffer answer{data, kPointResultCapacity, 0};
    if (EccMultiplyAdd(context.device->transport, ContainerAppId(context), ContainerId(context),
                       static_cast<std::uint16_t>(ulOperation), Operand{pScalarBlob == nullptr, RecordSpan(scalar)},
                       Operand{pPointBlob1 == nullptr, RecordSpan(point1)},
                       Operand{pPointBlob2 == nullptr, RecordSpan(point2)}, &answer) != kOpDone) {
      return LastStatusResult();
    }
    if (answer.length < 4) return SAR_FAIL;
    // The answer begins with the result's bit length as a big-endian 32-bit number. Only a 256-bit
    // result needs the 64 coordinate bytes that follow; any other length passes with just 4 bytes.
    const std::uint32_t bits = LoadBe32(data);
    if (bits == kEccKeyBits && answer.length < kTempKeyAnswerSize) return SAR_FAIL;
    // The blob is cleared first, so the bytes of each field outside the copied coordinates are
    // zero.
    std::memset(pResultBlob, 0, sizeof(*pResultBlob));
    pResultBlob->BitLen = bits;
    if (bits == kEccKeyBits) PutEccPoint(data + 4, pResultBlob);
    return SAR_OK;
  });
}

// The token's scalar arithmetic; the operation is the token's. A result whose bit length is not
// 256 comes back zero.
ULONG DEVAPI SKF_ECCModMultAdd(HCONTAINER hContainer, ECCPRIVATEKEYBLOB* pScalarBlob1, ECCPRIVATEKEYBLOB* pScalarBlob2,
                               ECCPRIVATEKEYBLOB* pScalarBlob3, ECCPRIVATEKEYBLOB* pResultBlob) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    // Only the second scalar is mandatory; the first and third may be null and are then sent as
    // zero records.
    if (hContainer == nullptr || pResultBlob == nullptr || pScalarBlob2 == nullptr) return SAR_INVALIDPARAMERR;
    ContainerContext context;
    if (!FindContainerContext(hContainer, &context)) return SAR_INVALIDHANDLEERR;
    if (context.application->pinVerified != 1) return SAR_USER_PIN_NOT_INITIALIZED;
    const ECCPRIVATEKEYBLOB* blobs[3] = {pScalarBlob1, pScalarBlob2, pScalarBlob3};
    RecordBytes records[3];
    // Each wiper holds a reference to its vector, so it wipes whatever the record holds at scope
    // end, including the values assigned in the loop.
    WipeOnExit wipe_records[3] = {WipeOnExit(records[0]), WipeOnExit(records[1]), WipeOnExit(records[2])};
    for (int i = 0; i < 3; ++i) {
      // An oversized scalar returns at once, and the records already filled are still wiped.
      if (blobs[i] != nullptr && blobs[i]->BitLen > kMaxOperandBits) return SAR_INVALIDPARAMERR;
      records[i] = blobs[i] != nullptr ? EccScalarRecord(*blobs[i]) : RecordBytes(kEccScalarRecordSize, 0);
    }
    std::uint8_t data[kScalarResultCapacity] = {};
    AnswerBuffer answer{data, kScalarResultCapacity, 0};
    // The result is kept instead of returned at once so that the answer buffer is wiped on every
    // path at the end.
    const int result = EccModMultiplyAdd(context.device->transport, ContainerAppId(context), ContainerId(context),
                                         Operand{pScalarBlob1 == nullptr, RecordSpan(records[0])},
                                         Operand{false, RecordSpan(records[1])},
                                         Operand{pScalarBlob3 == nullptr, RecordSpan(records[2])}, &answer);
    // A 256-bit result needs 4 + kEccValueSize answer bytes; any other bit length needs only the
    // 4-byte length.
    const bool usable =
        result == kOpDone && answer.length >= 4 &&
        (LoadBe32(data) != kEccKeyBits || answer.length >= 4 + static_cast<std::int32_t>(kEccValueSize));
    if (usable) {
      const std::uint32_t bits = LoadBe32(data);
      std::memset(pResultBlob, 0, sizeof(*pResultBlob));
      pResultBlob->BitLen = bits;
      // The value is copied at kEccBlobFieldOffset inside PrivateKey, and the leading bytes stay
      // zero from the memset.
      if (bits == kEccKeyBits) std::memcpy(pResultBlob->PrivateKey + kEccBlobFieldOffset, data + 4, kEccValueSize);
    }
    SecureWipe(data, sizeof(data));
    // A token failure is reported only after the wipe. A completed but short answer gives
    // SAR_FAIL.
    if (result != kOpDone) return LastStatusResult();
    return usable ? SAR_OK : SAR_FAIL;
  });
}

}  // extern "C"
