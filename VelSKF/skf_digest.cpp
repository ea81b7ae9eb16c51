// Message digests on the token: SM3 (with the signer-identity preprocessing when a public key and
// an ID are given), SHA-1 and SHA-256. The token keeps one digest in progress per device, so a new
// SKF_DigestInit restarts it for every digest handle of that device.
#include <cstring>

#include "cmd_cipher.h"
#include "cmd_device.h"
#include "device_access.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"
#include "token_records.h"

using namespace vel;

namespace {

constexpr std::int32_t kDigestAnswerCapacity = 256;
// The ID travels with the 68-byte key record and its 4-byte length in one command of at most
// 4096 data bytes.
constexpr ULONG kMaxIdLength = 4096 - static_cast<ULONG>(kEccPublicKeyRecordSize) - 4;

ULONG DigestLength(std::uint32_t code) { return code == kDigestSha1 ? 20 : 32; }

// The digest answer, copied when it fits the caller's buffer.
ULONG DeliverDigest(const std::uint8_t* digest, std::int32_t length, BYTE* out, ULONG* out_length) {
  const auto size = static_cast<ULONG>(length);
  if (size > *out_length) {
    *out_length = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  if (size > 0) std::memcpy(out, digest, size);
  *out_length = size;
  return SAR_OK;
}

// "DigestUpdate" pieces of kMaxApduData bytes while more remain, then one with the rest.
int SendPieces(CdeviceBase* transport, const BYTE* data, ULONG length) {
  while (length > 0) {
    const ULONG piece = length > static_cast<ULONG>(kMaxApduData) ? static_cast<ULONG>(kMaxApduData) : length;
    const int result = DigestPiece(transport, data, static_cast<std::int32_t>(piece));
    if (result != kOpDone) return result;
    data += piece;
    length -= piece;
  }
  return kOpDone;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pucID, ULONG ulIDLen,
                            HANDLE* phHash) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || phHash == nullptr) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    if (ulAlgID != SGD_SM3 && ulAlgID != SGD_SHA1 && ulAlgID != SGD_SHA256) return SAR_INVALIDPARAMERR;
    if ((pucID == nullptr && ulIDLen > 0) || ulIDLen > kMaxIdLength) return SAR_INVALIDPARAMERR;
    // The identity form needs an SM3 digest and a 256-bit public key.
    RecordBytes record;
    if (ulAlgID == SGD_SM3 && pPubKey != nullptr && pPubKey->BitLen == kEccKeyBits)
      record = EccPublicKeyRecord(*pPubKey);
    const auto code = static_cast<std::uint8_t>(ulAlgID == SGD_SHA256 ? ULONG{kDigestSha256} : ulAlgID);
    if (StartDigest(device->transport, code, record.data(), static_cast<std::int32_t>(record.size()), pucID,
                    static_cast<std::int32_t>(ulIDLen)) != kOpDone) {
      return LastStatusResult();
    }
    *phHash = NewDigest(*device, code);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = nullptr;
    CscDigest* digest = hHash != nullptr ? FindDigest(hHash, &device) : nullptr;
    if (digest == nullptr || pulHashLen == nullptr) return SAR_INVALIDPARAMERR;
    if (pbData == nullptr && ulDataLen > 0) return SAR_INVALIDPARAMERR;
    if (pbHashData == nullptr) {
      *pulHashLen = DigestLength(digest->algId);
      return SAR_OK;
    }
    std::uint8_t answer[kDigestAnswerCapacity];
    std::int32_t length = kDigestAnswerCapacity;
    int result = kOpDone;
    if (ulDataLen == 0) {
      // A command cannot carry an empty message: the digest of nothing is the final step alone.
      result = FinishDigest(device->transport, answer, &length);
    } else if (ulDataLen < static_cast<ULONG>(kMaxApduData)) {
      result = DigestWhole(device->transport, pbData, static_cast<std::int32_t>(ulDataLen), answer, &length);
    } else {
      result = SendPieces(device->transport, pbData, ulDataLen);
      if (result == kOpDone) result = FinishDigest(device->transport, answer, &length);
    }
    if (result != kOpDone) return LastStatusResult();
    return DeliverDigest(answer, length, pbHashData, pulHashLen);
  });
}

ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = nullptr;
    if (hHash == nullptr || FindDigest(hHash, &device) == nullptr) return SAR_INVALIDHANDLEERR;
    if (pbData == nullptr && ulDataLen > 0) return SAR_INVALIDPARAMERR;
    if (SendPieces(device->transport, pbData, ulDataLen) != kOpDone) return LastStatusResult();
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = nullptr;
    CscDigest* digest = hHash != nullptr ? FindDigest(hHash, &device) : nullptr;
    if (digest == nullptr) return SAR_INVALIDHANDLEERR;
    if (pulHashLen == nullptr) return SAR_INVALIDPARAMERR;
    if (pHashData == nullptr) {
      *pulHashLen = DigestLength(digest->algId);
      return SAR_OK;
    }
    std::uint8_t answer[kDigestAnswerCapacity];
    std::int32_t length = kDigestAnswerCapacity;
    if (FinishDigest(device->transport, answer, &length) != kOpDone) return LastStatusResult();
    return DeliverDigest(answer, length, pHashData, pulHashLen);
  });
}

}  // extern "C"
