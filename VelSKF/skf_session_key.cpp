// Session keys: loaded in clear into the first container of the first application, or imported
// wrapped under the container's key pair.
#include <cstring>

#include "cmd_cipher.h"
#include "cmd_device.h"
#include "secure_wipe.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"
#include "token_records.h"

using namespace vel;

namespace {

constexpr ULONG kNameListSize = 512;
constexpr std::size_t kWrappedRecordLimit = 1024;                     // the token takes at most this many wrapped bytes
constexpr ULONG kCipherBlobHeaderSize = kEccCipherBlobFixedSize - 1;  // ECCCIPHERBLOB up to its ciphertext
constexpr ULONG kContainerTypeSm2 = 2;

}  // namespace

extern "C" {

ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || pbKey == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
    // The key goes into the first container of the first application; both stay open under the
    // device until it is disconnected.
    char names[kNameListSize + 1] = {};
    ULONG size = kNameListSize;
    ULONG result = SKF_EnumApplication(hDev, names, &size);
    if (result != SAR_OK) return result;
    HAPPLICATION application = nullptr;
    result = SKF_OpenApplication(hDev, names, &application);
    if (result != SAR_OK) return result;
    std::memset(names, 0, sizeof(names));
    size = kNameListSize;
    result = SKF_EnumContainer(application, names, &size);
    if (result != SAR_OK) return result;
    HCONTAINER container_handle = nullptr;
    result = SKF_OpenContainer(application, names, &container_handle);
    if (result != SAR_OK) return result;

    CscApplication* owner = nullptr;
    CscDevice* device = nullptr;
    CscContainer* container = FindContainer(container_handle, &owner, &device);
    if (container == nullptr || FindDevice(hDev) == nullptr) return SAR_INVALIDPARAMERR;
    std::uint32_t key_id = 0;
    if (LoadPlainKey(device->transport, container->appId, container->containerId, ulAlgID, pbKey, &key_id) != kOpDone) {
      return LastStatusResult();
    }
    CscKey* key = NewKey(*container, key_id, ulAlgID);
    key->keepOnClose = 1;
    *phKey = key;
    return SAR_OK;
  });
}

// For an SM2 container `pbWrapedData` is an ECCCIPHERBLOB of `ulWrapedLen` bytes; for any other
// container the wrapped bytes go to the token as they are.
ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen,
                                  HANDLE* phKey) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscApplication* application = nullptr;
    CscDevice* device = nullptr;
    CscContainer* container = hContainer != nullptr ? FindContainer(hContainer, &application, &device) : nullptr;
    if (container == nullptr || pbWrapedData == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
    ULONG type = 0;
    const ULONG result = SKF_GetContainerType(hContainer, &type);
    if (result != SAR_OK) return result;

    RecordBytes record;
    WipeOnExit wipe_record(record);
    if (type == kContainerTypeSm2) {
      // The blob's ciphertext must lie within the bytes the caller gave, and the record within the
      // token's limit.
      if (ulWrapedLen < kCipherBlobHeaderSize) return SAR_INVALIDPARAMERR;
      ECCCIPHERBLOB fixed;
      std::memcpy(&fixed, pbWrapedData, kCipherBlobHeaderSize);
      if (fixed.CipherLen > ulWrapedLen - kCipherBlobHeaderSize ||
          fixed.CipherLen > kWrappedRecordLimit - kEccCipherRecordFixedSize) {
        return SAR_INVALIDPARAMERR;
      }
      record = EccCipherRecord(*reinterpret_cast<const ECCCIPHERBLOB*>(pbWrapedData));
    } else {
      if (ulWrapedLen > kWrappedRecordLimit) return SAR_INVALIDPARAMERR;
      record.assign(pbWrapedData, pbWrapedData + ulWrapedLen);
    }
    std::uint32_t key_id = 0;
    if (ImportWrappedKey(device->transport, container->appId, container->containerId, ulAlgId, record.data(),
                         static_cast<std::int32_t>(record.size()), &key_id) != kOpDone) {
      return LastStatusResult();
    }
    *phKey = NewKey(*container, key_id, ulAlgId);
    return SAR_OK;
  });
}

}  // extern "C"
