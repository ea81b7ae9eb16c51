// The RSA and SM2 key functions: key pairs of a container, signatures, session keys wrapped under
// a public key, operations with external keys, SM2 decryption and public-key export. Every
// cryptographic step runs on the token; these functions check their arguments, turn the blobs
// into the token's records and the answers back into blobs.
#include <cstring>
#include <vector>

#include "cmd_device.h"
#include "cmd_keys.h"
#include "platform.h"
#include "secure_wipe.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"
#include "status_words.h"
#include "token_records.h"

using namespace vel;

namespace {

// Answer room of each function.
constexpr std::int32_t kRsaKeyPairAnswerSize = 260;
constexpr std::int32_t kRsaSignatureAnswerSize = 2048;
constexpr std::int32_t kRsaWrappedKeyAnswerSize = 1024;
constexpr std::int32_t kRsaOperationAnswerSize = 512;
constexpr std::int32_t kEccKeyPairAnswerSize = 256;
constexpr std::int32_t kEccSignatureAnswerSize = 256;
constexpr std::int32_t kEccWrappedKeyAnswerSize = 229;
constexpr std::int32_t kEccEncryptAnswerExtra = 197;
constexpr std::int32_t kPublicKeyAnswerSize = 512;
constexpr std::int32_t kPlaintextAnswerSize = 4096;
constexpr std::size_t kEnvelopedKeyRecordLimit = 1024;

constexpr std::size_t kRsaMaxSignData = 245;
constexpr std::size_t kEccDigestSize = 32;
// An SM2 signature as the token handles it is the value of r followed by the value of s, each
// kEccValueSize bytes.
constexpr std::size_t kEccSignatureSize = 2 * kEccValueSize;
// The signing answer begins with 4 bytes that SKF_ECCSignData skips, followed by r and s, so a
// shorter answer cannot be read.
constexpr std::size_t kEccSignatureAnswerMinimum = 4 + kEccSignatureSize;
// The extended key-pair answer must hold the point's two coordinates plus one more value, which
// lands in the extended blob.
constexpr std::size_t kEccKeyPairExAnswerMinimum = 3 * kEccValueSize;
// A session key wrapped under SM2 is copied into the caller's cipher blob only when its ciphertext
// is at most 64 bytes; a longer one fails.
constexpr std::uint32_t kMaxSessionKeyCipher = 64;
constexpr std::uint32_t kMaxEccCipherCopy = 1024;
constexpr std::uint32_t kRsaPublicKeyBlobSize = sizeof(RSAPUBLICKEYBLOB);
constexpr std::uint32_t kEccPublicKeyBlobSize = sizeof(ECCPUBLICKEYBLOB);
// SKF_ExportPublicKey treats a public-key answer longer than this as RSA and any other as SM2.
constexpr std::int32_t kSm2PublicKeyAnswerLimit = 128;
// Fixed bytes around the variable part of each command's data.
constexpr std::size_t kAppAndContainerIds = 4;
constexpr std::size_t kLengthField = 4;
// Each command's data, including fixed ids, length fields and records, must stay within this
// limit; the functions check it before sending.
constexpr std::size_t kDataLimit = kKeyCommandDataLimit;

// Resolves a container handle to its container and, in the same search, to the owning application
// and device. Find must succeed before the other members are used, because they dereference the
// pointers it fills.
struct ContainerScope {
  CscDevice* device = nullptr;
  CscApplication* application = nullptr;
  CscContainer* container = nullptr;

  bool Find(const void* handle) {
    container = FindContainer(handle, &application, &device);
    return container != nullptr;
  }
  bool LoggedIn() const { return application->pinVerified == 1; }
  // The token takes 16-bit ids, so the stored 32-bit ids are cut to their low 16 bits.
  std::uint16_t AppId() const { return static_cast<std::uint16_t>(container->appId); }
  std::uint16_t ContainerId() const { return static_cast<std::uint16_t>(container->containerId); }
};

// Wraps a built record as a Span; its length is narrowed to 32 bits.
Span SpanOf(const RecordBytes& bytes) { return Span{bytes.data(), static_cast<std::uint32_t>(bytes.size())}; }
Span SpanOf(const BYTE* data, ULONG length) { return Span{data, length}; }

// An answer that the exchange delivered but that lacks the fields the function reads (or brings
// more than the caller's buffer holds): a failure like any other, never SAR_OK.
ULONG ShortAnswer() { return LastStatusResult(); }

// A work buffer that is zero-filled on creation and wiped on every return.
class WorkBuffer {
 public:
  // The buffer starts zero-filled, so any bytes the exchange does not write are zero, not leftover
  // memory.
  explicit WorkBuffer(std::size_t size) : bytes_(size, 0) {}
  // The wipe runs in the destructor, so it covers early returns and the exception path alike, not
  // only the normal end.
  ~WorkBuffer() { SecureWipe(bytes_.data(), bytes_.size()); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;

  // Each call hands the exchange the whole buffer as room with no bytes delivered yet; the
  // exchange then reports how many bytes it wrote.
  AnswerBuffer Room() { return AnswerBuffer{bytes_.data(), static_cast<std::int32_t>(bytes_.size()), 0}; }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A record that holds secret or caller bytes: wiped when it goes.
struct WipedRecord {
  RecordBytes bytes;
  explicit WipedRecord(RecordBytes b) : bytes(std::move(b)) {}
  // Records built from caller keys or ciphertexts are erased here before their memory is released.
  ~WipedRecord() { SecureWipe(bytes.data(), bytes.size()); }
  WipedRecord(const WipedRecord&) = delete;
  WipedRecord& operator=(const WipedRecord&) = delete;
};

// Only 1024 and 2048 bits are accepted for key generation; any other size gets SAR_INVALIDPARAMERR
// before the token is contacted.
bool ValidRsaBits(ULONG bits) { return bits == 1024 || bits == 2048; }

// The output-buffer rule: a short buffer gets the needed size and SAR_BUFFER_TOO_SMALL; otherwise
// the bytes are copied and their length stored.
ULONG CopyToCaller(const std::uint8_t* data, ULONG length, BYTE* out, ULONG* out_length) {
  // Example: a 256-byte result with *out_length 128 stores 256, returns SAR_BUFFER_TOO_SMALL and
  // copies nothing. Callers must pass a non-null out whenever length is positive.
  if (*out_length < length) {
    *out_length = length;
    return SAR_BUFFER_TOO_SMALL;
  }
  if (length > 0) std::memcpy(out, data, length);
  *out_length = length;
  return SAR_OK;
}

// The signature as the token takes it: the 32-byte values of r and s.
void SignatureBytes(const ECCSIGNATUREBLOB& signature, std::uint8_t out[kEccSignatureSize]) {
  // The blob fields are wider than the values; each value starts kEccBlobFieldOffset bytes in, and
  // the bytes before it are not sent.
  std::memcpy(out, signature.r + kEccBlobFieldOffset, kEccValueSize);
  std::memcpy(out + kEccValueSize, signature.s + kEccBlobFieldOffset, kEccValueSize);
}

bool AllZero(const BYTE* p, std::size_t n) {
  // All bytes are ORed with no early exit; an empty range (n of 0) counts as all zero.
  BYTE any = 0;
  for (std::size_t i = 0; i < n; ++i) any = static_cast<BYTE>(any | p[i]);
  return any == 0;
}

// Shared by both enveloped imports, which differ only in the status returned for an unknown handle
// and in the token command passed in. The checks run in order: handle, then PIN state, then a null
// blob.
ULONG ImportEnvelopedKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob, ULONG not_found,
                             int (*import)(CdeviceBase*, std::uint16_t, std::uint16_t, Span)) {
  ContainerScope scope;
  if (!scope.Find(hContainer)) return not_found;
  if (!scope.LoggedIn()) return SAR_USER_PIN_NOT_INITIALIZED;
  if (pEnvelopedKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
  // The caller's blob is changed in place: a bit length above kEccKeyBits is cut down to it before
  // the record is built.
  if (pEnvelopedKeyBlob->ulBits > kEccKeyBits) pEnvelopedKeyBlob->ulBits = kEccKeyBits;
  // The record must fit its 1024-byte buffer; the length is computed without overflow first.
  if (pEnvelopedKeyBlob->ECCCipherBlob.CipherLen > kEnvelopedKeyRecordLimit ||
      EnvelopedKeyRecordSize(*pEnvelopedKeyBlob) > kEnvelopedKeyRecordLimit)
    return SAR_INVALIDPARAMERR;
  // The record carries the enveloped key material, so it is wiped when the function returns,
  // whichever path it takes.
  const WipedRecord record(EnvelopedKeyRecord(*pEnvelopedKeyBlob));
  if (import(scope.device->transport, scope.AppId(), scope.ContainerId(), SpanOf(record.bytes)) != kOpDone)
    return LastStatusResult();
  return SAR_OK;
}

// The plain form needs a verified PIN and returns the point; the extended form skips the PIN check
// and also copies the kEccValueSize bytes after the point into pExtBlob's X coordinate.
ULONG GenerateEccPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob, ECCPUBLICKEYBLOB* pExtBlob,
                      bool extended) {
  ContainerScope scope;
  // The null checks come before the lookup, so a null handle returns SAR_INVALIDPARAMERR without a
  // tree search.
  if (hContainer == nullptr || pBlob == nullptr || (extended && pExtBlob == nullptr)) return SAR_INVALIDPARAMERR;
  if (!scope.Find(hContainer)) return SAR_INVALIDPARAMERR;
  if (!extended && !scope.LoggedIn()) return SAR_USER_PIN_NOT_INITIALIZED;
  if (ulAlgId != SGD_SM2_1 && ulAlgId != SGD_SM2_2) return SAR_INVALIDPARAMERR;
  WorkBuffer answer(kEccKeyPairAnswerSize);
  AnswerBuffer room = answer.Room();
  const int result = extended ? GenerateEccKeyPairEx(scope.device->transport, scope.AppId(), scope.ContainerId(), &room)
                              : GenerateEccKeyPair(scope.device->transport, scope.AppId(), scope.ContainerId(), &room);
  if (result != kOpDone) return LastStatusResult();
  const std::size_t needed = extended ? kEccKeyPairExAnswerMinimum : kEccPointSize;
  // The answer length is checked before any copy, so the blobs are left unwritten when the token
  // delivers too few bytes.
  if (static_cast<std::size_t>(room.length) < needed) return ShortAnswer();
  PutEccPoint(answer.data(), pBlob);
  if (extended) {
    pExtBlob->BitLen = kEccKeyBits;
    std::memcpy(pExtBlob->XCoordinate + kEccBlobFieldOffset, answer.data() + kEccPointSize, kEccValueSize);
  }
  return SAR_OK;
}

}  // namespace

extern "C" {

// Generates a key pair inside the container on the token and returns its public part; a verified
// PIN is needed.
ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (!ValidRsaBits(ulBitsLen) || hContainer == nullptr || pBlob == nullptr) return SAR_INVALIDPARAMERR;
    ContainerScope scope;
    if (!scope.Find(hContainer)) return SAR_INVALIDHANDLEERR;
    if (!scope.LoggedIn()) return SAR_USER_NOT_LOGGED_IN;
    WorkBuffer answer(kRsaKeyPairAnswerSize);
    AnswerBuffer room = answer.Room();
    if (GenerateRsaKeyPair(scope.device->transport, scope.AppId(), scope.ContainerId(),
                           static_cast<std::uint16_t>(ulBitsLen), &room) != kOpDone)
      return LastStatusResult();
    // Modulus length in bytes: 1024 bits give 128 and 2048 give 256. The answer must hold that
    // many bytes followed by the exponent.
    const std::size_t modulus = ulBitsLen / 8;
    if (static_cast<std::size_t>(room.length) < modulus + sizeof(pBlob->PublicExponent)) return ShortAnswer();
    pBlob->AlgID = SGD_RSA;
    pBlob->BitLen = ulBitsLen;
    // The modulus is right-aligned in the blob's fixed-size field as a big-endian value; the
    // kRsaMaxModulusSize minus modulus bytes before it are not written here.
    std::memcpy(pBlob->Modulus + (kRsaMaxModulusSize - modulus), answer.data(), modulus);
    std::memcpy(pBlob->PublicExponent, answer.data() + modulus, sizeof(pBlob->PublicExponent));
    return SAR_OK;
  });
}

// Passes the wrapped symmetric key and the encrypted key pair to the token, which does the
// unwrapping; a verified PIN is needed.
ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                                  BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    ContainerScope scope;
    if (!scope.Find(hContainer)) return SAR_INVALIDHANDLEERR;
    if (!scope.LoggedIn()) return SAR_USER_PIN_NOT_INITIALIZED;
    if ((pbWrappedKey == nullptr && ulWrappedKeyLen > 0) || (pbEncryptedData == nullptr && ulEncryptedDataLen > 0))
      return SAR_INVALIDPARAMERR;
    // AppID, ContainerID, algorithm, two lengths, the reserved value and the two byte strings.
    constexpr std::size_t kFixed = kAppAndContainerIds + 4 * kLengthField;
    // Each length is bounded on its own first, so the sum in the third test stays small and cannot
    // wrap.
    if (ulWrappedKeyLen > kDataLimit || ulEncryptedDataLen > kDataLimit ||
        kFixed + ulWrappedKeyLen + ulEncryptedDataLen > kDataLimit)
      return SAR_INVALIDPARAMERR;
    // The reserved value in the command is always sent as 0.
    if (ImportRsaKeyPair(scope.device->transport, scope.AppId(), scope.ContainerId(), ulSymAlgId,
                         SpanOf(pbWrappedKey, ulWrappedKeyLen), 0, SpanOf(pbEncryptedData, ulEncryptedDataLen)) !=
        kOpDone)
      return LastStatusResult();
    return SAR_OK;
  });
}

// Signs the caller's data with the container's RSA key on the token. No PIN check is made here,
// and the data may be at most kRsaMaxSignData bytes.
ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                             ULONG* pulSignLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    ContainerScope scope;
    if (!scope.Find(hContainer)) return SAR_INVALIDHANDLEERR;
    if (ulDataLen > kRsaMaxSignData) return SAR_INVALIDPARAMERR;
    if ((pbData == nullptr && ulDataLen > 0) || pulSignLen == nullptr) return SAR_INVALIDPARAMERR;
    WorkBuffer answer(kRsaSignatureAnswerSize);
    AnswerBuffer room = answer.Room();
    if (SignWithRsa(scope.device->transport, scope.AppId(), scope.ContainerId(), SpanOf(pbData, ulDataLen), &room) !=
        kOpDone)
      return LastStatusResult();
    const auto length = static_cast<ULONG>(room.length);
    // With a null signature buffer the token still signs; only the resulting length is reported.
    if (pbSignature == nullptr) {
      *pulSignLen = length;
      return SAR_OK;
    }
    return CopyToCaller(answer.data(), length, pbSignature, pulSignLen);
  });
}

// Verifies an RSA signature with a public key the caller supplies. The signature must be 128 or
// 256 bytes, and the modulus length is BitLen / 8, rounded down.
ULONG DEVAPI SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                           BYTE* pbSignature, ULONG ulSignLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || pRSAPubKeyBlob == nullptr || pbData == nullptr || pbSignature == nullptr)
      return SAR_INVALIDPARAMERR;
    if (ulSignLen != 128 && ulSignLen != 256) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    if (pRSAPubKeyBlob->BitLen > kRsaMaxBits) return SAR_INVALIDPARAMERR;
    const RecordBytes record =
        RsaPublicKeyRecord(*pRSAPubKeyBlob, pRSAPubKeyBlob->BitLen / 8, RsaBitLenOrder::kBigEndian);
    // The record, the counted data, a two-byte signature length and the signature.
    if (ulDataLen > kDataLimit ||
        record.size() + kLengthField + ulDataLen + 2 + ulSignLen > kDataLimit)
      return SAR_INVALIDPARAMERR;
    if (VerifyRsaSignature(device->transport, SpanOf(record), SpanOf(pbData, ulDataLen),
                           SpanOf(pbSignature, ulSignLen)) != kOpDone)
      return LastStatusResult();
    return SAR_OK;
  });
}

// The token creates a session key, wraps it under the caller's RSA public key and returns the
// wrapped bytes; the handle returned is a new key object for that key id.
ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                                     ULONG* pulDataLen, HANDLE* phSessionKey) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hContainer == nullptr || pPubKey == nullptr || phSessionKey == nullptr) return SAR_INVALIDPARAMERR;
    ContainerScope scope;
    if (!scope.Find(hContainer)) return SAR_INVALIDHANDLEERR;
    if (pbData == nullptr || pulDataLen == nullptr || pPubKey->BitLen > kRsaMaxBits) return SAR_INVALIDPARAMERR;
    const RecordBytes record =
        RsaPublicKeyRecord(*pPubKey, pPubKey->BitLen / 8, RsaBitLenOrder::kBigEndianForStandardSizes);
    WorkBuffer answer(kRsaWrappedKeyAnswerSize);
    AnswerBuffer room = answer.Room();
    std::uint16_t key_id = 0;
    if (ExportSessionKeyUnderRsa(scope.device->transport, scope.AppId(), scope.ContainerId(), ulAlgId,
                                 SpanOf(record), &room, &key_id) != kOpDone)
      return LastStatusResult();
    // The wrapped bytes are copied before the key object is made, so a short caller buffer returns
    // SAR_BUFFER_TOO_SMALL with no handle registered.
    const ULONG copied = CopyToCaller(answer.data(), static_cast<ULONG>(room.length), pbData, pulDataLen);
    if (copied != SAR_OK) return copied;
    *phSessionKey = NewKey(*scope.container, key_id, ulAlgId);
    return SAR_OK;
  });
}

// Runs a raw RSA public-key operation on the token with a caller key. The input must be 128 or 256
// bytes.
ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                       ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    if (ulInputLen != 128 && ulInputLen != 256) return SAR_INVALIDPARAMERR;
    if (pulOutputLen == nullptr) return SAR_INVALIDPARAMERR;
    // A size query reports the input length as the output size and returns before the key blob is
    // checked.
    if (pbOutput == nullptr) {
      *pulOutputLen = ulInputLen;
      return SAR_OK;
    }
    if (pRSAPubKeyBlob == nullptr || pbInput == nullptr || pRSAPubKeyBlob->BitLen > kRsaMaxBits)
      return SAR_INVALIDPARAMERR;
    const RecordBytes record =
        RsaPublicKeyRecord(*pRSAPubKeyBlob, (pRSAPubKeyBlob->BitLen + 7) / 8, RsaBitLenOrder::kBigEndian);
    WorkBuffer answer(kRsaOperationAnswerSize);
    AnswerBuffer room = answer.Room();
    if (RsaPublicKeyOperation(device->transport, SpanOf(record), SpanOf(pbInput, ulInputLen), &room) != kOpDone)
      return LastStatusResult();
    return CopyToCaller(answer.data(), static_cast<ULONG>(room.length), pbOutput, pulOutputLen);
  });
}

ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    return GenerateEccPair(hContainer, ulAlgId, pBlob, nullptr, false);
  });
}

ULONG DEVAPI SKF_GenECCKeyPairEx(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob,
                                 ECCPUBLICKEYBLOB* pExtBlob) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    return GenerateEccPair(hContainer, ulAlgId, pBlob, pExtBlob, true);
  });
}

ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    // An unknown container handle gets SAR_INVALIDPARAMERR here but SAR_INVALIDHANDLEERR in
    // SKF_ImportECCKeyPair2.
    return ImportEnvelopedKeyPair(hContainer, pEnvelopedKeyBlob, SAR_INVALIDPARAMERR, ImportEccKeyPair);
  });
}

ULONG DEVAPI SKF_ImportECCKeyPair2(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    return ImportEnvelopedKeyPair(hContainer, pEnvelopedKeyBlob, SAR_INVALIDHANDLEERR, ImportEccKeyPair2);
  });
}

// Signs a 32-byte digest with the container's SM2 key; no PIN check is made here.
ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    ContainerScope scope;
    if (!scope.Find(hContainer)) return SAR_INVALIDPARAMERR;
    // The length check comes before the pointer checks, so a wrong length reports
    // SAR_MODULUSLENERR even when the pointers are null.
    if (ulDataLen != kEccDigestSize) return SAR_MODULUSLENERR;
    if (pbData == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
    WorkBuffer answer(kEccSignatureAnswerSize);
    AnswerBuffer room = answer.Room();
    if (SignEccDigest(scope.device->transport, scope.AppId(), scope.ContainerId(), SpanOf(pbData, ulDataLen),
                      &room) != kOpDone)
      return LastStatusResult();
    if (static_cast<std::size_t>(room.length) < kEccSignatureAnswerMinimum) return ShortAnswer();
    // The whole blob is zeroed first, so the padding before r and s reads as zero.
    std::memset(pSignature, 0, sizeof(*pSignature));
    std::memcpy(pSignature->r + kEccBlobFieldOffset, answer.data() + 4, kEccValueSize);
    std::memcpy(pSignature->s + kEccBlobFieldOffset, answer.data() + 4 + kEccValueSize, kEccValueSize);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                           ECCSIGNATUREBLOB* pSignature) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    // Each verification pauses for about a millisecond before the device lookup.
    platform::SleepMs(1);
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr || pbData == nullptr || pSignature == nullptr || pECCPubKeyBlob == nullptr)
      return SAR_INVALIDPARAMERR;
    // The record, the counted data and the 64-byte signature.
    if (ulDataLen > kDataLimit - kEccPublicKeyRecordSize - kLengthField - kEccSignatureSize)
      return SAR_INVALIDPARAMERR;
    // The signature is reduced to its bare r and s values; the padding bytes of the blob are
    // ignored, not checked.
    const RecordBytes record = EccPublicKeyRecord(*pECCPubKeyBlob);
    std::uint8_t signature[kEccSignatureSize];
    SignatureBytes(*pSignature, signature);
    if (VerifyEccSignature(device->transport, SpanOf(record), SpanOf(pbData, ulDataLen),
                           SpanOf(signature, sizeof(signature))) != kOpDone)
      return LastStatusResult();
    return SAR_OK;
  });
}

// The token creates a session key and encrypts it under the caller's SM2 public key; the answer is
// a fixed header ending in a big-endian ciphertext length, followed by the ciphertext.
ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                                     ECCCIPHERBLOB* pData, HANDLE* phSessionKey) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    ContainerScope scope;
    if (!scope.Find(hContainer)) return SAR_INVALIDHANDLEERR;
    if (pPubKey == nullptr || pData == nullptr || phSessionKey == nullptr) return SAR_INVALIDPARAMERR;
    const RecordBytes record = EccPublicKeyRecord(*pPubKey);
    WorkBuffer answer(kEccWrappedKeyAnswerSize);
    AnswerBuffer room = answer.Room();
    std::uint16_t key_id = 0;
    if (ExportSessionKeyUnderEcc(scope.device->transport, scope.AppId(), scope.ContainerId(), ulAlgId,
                                 SpanOf(record), &room, &key_id) != kOpDone)
      return LastStatusResult();
    const auto length = static_cast<std::size_t>(room.length);
    if (length < kEccCipherAnswerFixedSize) return ShortAnswer();
    const std::uint32_t cipher_length = LoadBe32(answer.data() + kEccCipherAnswerFixedSize - kLengthField);
    // The length check applies only to a ciphertext within the 64-byte limit; a longer one fails
    // further down.
    if (cipher_length <= kMaxSessionKeyCipher && length < kEccCipherAnswerFixedSize + cipher_length)
      return ShortAnswer();
    // The header is written into the caller's blob before the size test, so on SAR_FAIL the blob
    // already holds the header fields.
    PutEccCipherHeader(answer.data(), pData);
    if (cipher_length > kMaxSessionKeyCipher) return SAR_FAIL;
    std::memcpy(CipherBytes(pData), answer.data() + kEccCipherAnswerFixedSize, cipher_length);
    *phSessionKey = NewKey(*scope.container, key_id, ulAlgId);
    return SAR_OK;
  });
}

// Encrypts data on the token with an SM2 public key the caller supplies.
ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                               ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipherText) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || pECCPubKeyBlob == nullptr || pbPlainText == nullptr || pCipherText == nullptr)
      return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    // The record and the counted plaintext.
    if (ulPlainTextLen > kDataLimit - kEccPublicKeyRecordSize - kLengthField) return SAR_INVALIDPARAMERR;
    // From here on, any failure leaves the blob's fixed fields zeroed.
    std::memset(pCipherText, 0, kEccCipherBlobFixedSize);
    const RecordBytes record = EccPublicKeyRecord(*pECCPubKeyBlob);
    // The answer room is the plaintext length plus kEccEncryptAnswerExtra, e.g. 1000 bytes of
    // plaintext get 1197 bytes.
    WorkBuffer answer(ulPlainTextLen + kEccEncryptAnswerExtra);
    AnswerBuffer room = answer.Room();
    if (EncryptWithExternalEcc(device->transport, SpanOf(record), SpanOf(pbPlainText, ulPlainTextLen), &room) !=
        kOpDone)
      return LastStatusResult();
    const auto length = static_cast<std::size_t>(room.length);
    if (length < kEccCipherAnswerFixedSize) return ShortAnswer();
    // The header is copied into the caller's blob, and the ciphertext length it carries is
    // returned for the tests that follow.
    const std::uint32_t cipher_length = PutEccCipherHeader(answer.data(), pCipherText);
    // The caller's blob has room for a ciphertext as long as the plaintext (SM2 keeps the length).
    if (cipher_length > kMaxEccCipherCopy || cipher_length > ulPlainTextLen) return SAR_FAIL;
    if (length < kEccCipherAnswerFixedSize + cipher_length) return ShortAnswer();
    std::memcpy(CipherBytes(pCipherText), answer.data() + kEccCipherAnswerFixedSize, cipher_length);
    return SAR_OK;
  });
}

// Decrypts an SM2 ciphertext on the token with a private key the caller supplies; the key's value
// is sent from kEccBlobFieldOffset onward.
ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, ECCCIPHERBLOB* pCipherText,
                               BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    if (pCipherText == nullptr || pulPlainTextLen == nullptr) return SAR_INVALIDPARAMERR;
    const std::uint32_t cipher_length = pCipherText->CipherLen;
    // A size query reports CipherLen as the needed size and returns before the private key is
    // checked.
    if (pbPlainText == nullptr) {
      *pulPlainTextLen = cipher_length;
      return SAR_OK;
    }
    if (pECCPriKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
    // The key, the record length and the short record.
    if (cipher_length >
        kDataLimit - kEccValueSize - kLengthField - kShortEccCipherRecordFixedSize)
      return SAR_INVALIDPARAMERR;
    // The ciphertext record is wiped when the function returns.
    const WipedRecord record(ShortEccCipherRecord(*pCipherText));
    WorkBuffer answer(kPlaintextAnswerSize);
    AnswerBuffer room = answer.Room();
    if (DecryptWithExternalEcc(device->transport, pECCPriKeyBlob->PrivateKey + kEccBlobFieldOffset,
                               SpanOf(record.bytes), &room) != kOpDone)
      return LastStatusResult();
    // The caller's buffer holds CipherLen bytes, the size a query reports: a longer answer is refused.
    const auto length = static_cast<ULONG>(room.length);
    if (length > cipher_length) return ShortAnswer();
    if (length > 0) std::memcpy(pbPlainText, answer.data(), length);
    *pulPlainTextLen = length;
    return SAR_OK;
  });
}

// Decrypts an SM2 ciphertext with the container's private key; a verified PIN is needed.
ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER hContainer, ECCCIPHERBLOB* pCipherText, BYTE* pbPlainText,
                            ULONG* pulPlainTextLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hContainer == nullptr || pCipherText == nullptr || pbPlainText == nullptr || pulPlainTextLen == nullptr)
      return SAR_INVALIDPARAMERR;
    ContainerScope scope;
    if (!scope.Find(hContainer)) return SAR_INVALIDPARAMERR;
    if (!scope.LoggedIn()) return SAR_USER_PIN_NOT_INITIALIZED;
    // The padding before the X value must be zero; otherwise SAR_INDATAERR is returned before
    // anything is sent.
    if (!AllZero(pCipherText->XCoordinate, kEccBlobFieldOffset)) return SAR_INDATAERR;
    const std::uint32_t cipher_length = pCipherText->CipherLen;
    // The sum is read as a signed 32-bit value, so a CipherLen that pushes it to zero or below,
    // such as 0x80000000, returns SAR_INDATAERR.
    if (static_cast<std::int32_t>(cipher_length + static_cast<std::uint32_t>(kEccCipherBlobFixedSize)) <= 0)
      return SAR_INDATAERR;
    // AppID, ContainerID, the record length and the record.
    if (cipher_length > kDataLimit - kAppAndContainerIds - kLengthField - kEccCipherRecordFixedSize)
      return SAR_INVALIDPARAMERR;
    const WipedRecord record(EccCipherRecord(*pCipherText));
    const ULONG capacity = *pulPlainTextLen;
    WorkBuffer answer(kPlaintextAnswerSize);
    AnswerBuffer room = answer.Room();
    // The exchange is offered no more room than the caller's buffer reports, up to the 4096-byte
    // work buffer. A capacity of 0 offers no room at all.
    if (capacity < static_cast<ULONG>(room.capacity)) room.capacity = static_cast<std::int32_t>(capacity);
    if (DecryptWithContainerEcc(scope.device->transport, scope.AppId(), scope.ContainerId(), SpanOf(record.bytes),
                                &room) != kOpDone)
      return LastStatusResult();
    const auto length = static_cast<ULONG>(room.length);
    // room.length bytes go into the caller's buffer, which is taken to hold at least that many.
    if (length > 0) std::memcpy(pbPlainText, answer.data(), length);
    *pulPlainTextLen = length;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hContainer == nullptr || pulBlobLen == nullptr) return SAR_INVALIDPARAMERR;
    ContainerScope scope;
    if (!scope.Find(hContainer)) return SAR_INVALIDPARAMERR;
    // Only a value of exactly 1 selects the signing key; 0, 2 and any other value select the
    // encryption key.
    const std::uint8_t selector = bSignFlag == 1 ? kSigningKey : kEncryptionKey;
    WorkBuffer answer(kPublicKeyAnswerSize);
    AnswerBuffer room = answer.Room();
    if (ReadPublicKey(scope.device->transport, scope.AppId(), scope.ContainerId(), selector, &room) != kOpDone)
      return LastStatusResult();
    // The key type comes from the answer's length: a 2048-bit RSA modulus alone is 256 bytes,
    // above the 128-byte limit.
    const bool rsa = room.length > kSm2PublicKeyAnswerLimit;
    // The token is queried even for a size query, because the blob size depends on which key type
    // it returns.
    const ULONG blob_size = rsa ? kRsaPublicKeyBlobSize : kEccPublicKeyBlobSize;
    if (pbBlob == nullptr) {
      *pulBlobLen = blob_size;
      return SAR_OK;
    }
    if (*pulBlobLen < blob_size) {
      *pulBlobLen = blob_size;
      return SAR_BUFFER_TOO_SMALL;
    }
    const auto length = static_cast<std::size_t>(room.length);
    if (rsa) {
      RSAPUBLICKEYBLOB blob;
      std::memset(&blob, 0, sizeof(blob));
      // The RSA answer starts with the key's bit length as a 4-byte big-endian value, followed by
      // the modulus and the exponent.
      blob.BitLen = LoadBe32(answer.data());
      const std::size_t modulus = (static_cast<std::size_t>(blob.BitLen) + 7) / 8;
      // A bit length whose modulus cannot fit the blob's field is reported as SAR_KEYNOTFOUNTERR,
      // with the blob size still stored.
      if (modulus > kRsaMaxModulusSize) {
        *pulBlobLen = blob_size;
        return SAR_KEYNOTFOUNTERR;
      }
      if (length < 4 + modulus + sizeof(blob.PublicExponent)) return ShortAnswer();
      blob.AlgID = SGD_RSA;
      std::memcpy(blob.Modulus + (kRsaMaxModulusSize - modulus), answer.data() + 4, modulus);
      std::memcpy(blob.PublicExponent, answer.data() + 4 + modulus, sizeof(blob.PublicExponent));
      // The blob is built in a local copy and written to the caller whole, so every byte of the
      // caller's blob-size region is set.
      std::memcpy(pbBlob, &blob, sizeof(blob));
    } else {
      if (length < kEccPointSize) return ShortAnswer();
      ECCPUBLICKEYBLOB blob;
      std::memset(&blob, 0, sizeof(blob));
      // PutEccPoint fills the zeroed local blob from the answer's point, which then goes to the
      // caller as a whole.
      PutEccPoint(answer.data(), &blob);
      std::memcpy(pbBlob, &blob, sizeof(blob));
    }
    *pulBlobLen = blob_size;
    return SAR_OK;
  });
}

}  // extern "C"
