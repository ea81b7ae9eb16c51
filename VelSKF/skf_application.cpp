// The application functions: create, list, open, close and delete.
#include <cstring>
#include <vector>

#include "access_rights.h"
#include "cmd_application.h"
#include "cmd_device.h"
#include "device_access.h"
#include "secure_wipe.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"
#include "skf_lists.h"
#include "status_words.h"

using namespace vel;

namespace {

// PIN limits for application creation: 4 to 16 bytes.
constexpr std::size_t kMinPinLength = 4;
constexpr std::size_t kMaxPinLength = 16;

// An application name that fits the object's field and the record: 1 to 31 bytes.
bool ValidAppName(const char* name) {
  if (name == nullptr) return false;
  // Counting stops at kNameSize, so a name that fills the whole field with no room for its
  // terminator is refused.
  const std::size_t length = BoundedLength(name, CscApplication::kNameSize);
  return length > 0 && length < CscApplication::kNameSize;
}

bool ValidPinLength(const char* pin) {
  // Counting up to 17 bytes lets a 17-byte PIN be seen as too long instead of being clipped to a
  // valid 16.
  const std::size_t length = BoundedLength(pin, kMaxPinLength + 1);
  return length >= kMinPinLength && length <= kMaxPinLength;
}

}  // namespace

extern "C" {

// Application names are gathered from the token in pieces into one list, which CopyOut then hands
// to the caller. The device must be open.
ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || pulSize == nullptr) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr || device->open != 1) return SAR_INVALIDPARAMERR;

    std::vector<std::uint8_t> list;
    const ULONG result = CollectPieces(
        [&](bool, std::uint8_t* piece, std::int32_t* length) {
          return ListApplicationsPiece(device->transport, piece, length);
        },
        kRespBufSize, kNameListLimit, SAR_BUFFER_TOO_SMALL, &list);
    if (result != SAR_OK) return result;
    return CopyOut(list, szAppName, pulSize);
  });
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || !ValidAppName(szAppName) || phApplication == nullptr) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    std::uint8_t answer[kOpenApplicationAnswerSize] = {};
    // The token's open answer is what NewApplication builds the application object and its ids
    // from.
    if (OpenApplicationByName(device->transport, szAppName, answer) != kOpDone) return LastStatusResult();
    *phApplication = NewApplication(*device, answer, szAppName);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    // The token closes the application first. On failure the object stays registered and the
    // handle remains usable.
    if (CloseApplicationById(device->transport, application->appId16) != kOpDone) return LastStatusResult();
    ReleaseApplication(*device, application);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, ULONG ulAdminPinRetryCount,
                                   LPSTR szUserPin, ULONG ulUserPinRetryCount, ULONG ulCreateFileRights,
                                   HAPPLICATION* phApplication) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || !ValidAppName(szAppName) || szAdminPin == nullptr || szUserPin == nullptr ||
        phApplication == nullptr)
      return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr || device->open != 1) return SAR_INVALIDPARAMERR;
    // Access rights are checked before the PIN lengths, so a bad rights value gives
    // SAR_INVALIDPARAMERR even when a PIN is also out of range.
    if (!AcceptedAccessRights(ulCreateFileRights)) return SAR_INVALIDPARAMERR;
    // The record has 16 bytes for each PIN, and a PIN shorter than 4 could never be verified.
    if (!ValidPinLength(szAdminPin) || !ValidPinLength(szUserPin)) return SAR_PIN_LEN_RANGE;

    // The record carries both PINs and is wiped right after the create command, whatever its
    // outcome.
    std::uint8_t record[kApplicationRecordSize];
    BuildApplicationRecord(szAppName, szAdminPin, ulAdminPinRetryCount, szUserPin, ulUserPinRetryCount,
                           ulCreateFileRights, record);
    const int created = CreateApplicationWithRecord(device->transport, record);
    SecureWipe(record, sizeof(record));
    if (created != kOpDone) return LastStatusResult();
    std::uint8_t answer[kOpenApplicationAnswerSize] = {};
    // A new application is opened by name to obtain a handle. If this open fails, the application
    // already exists on the token but no handle is returned.
    if (OpenApplicationByName(device->transport, szAppName, answer) != kOpDone) return LastStatusResult();
    *phApplication = NewApplication(*device, answer, szAppName);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || !ValidAppName(szAppName)) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr || device->open != 1) return SAR_INVALIDPARAMERR;
    // Deleting needs the device to be authenticated, not only open.
    if (device->authenticated != 1) return SAR_USER_NOT_LOGGED_IN;
    if (DeleteApplicationByName(device->transport, szAppName) != kOpDone) return LastStatusResult();
    // Every open application object of this device with that name is released, since the token no
    // longer has it.
    ReleaseApplicationsByName(*device, szAppName);
    return SAR_OK;
  });
}

}  // extern "C"
