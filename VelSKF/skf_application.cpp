// The application functions that open the way to the PIN functions: list, open and close.
#include <cstring>
#include <vector>

#include "cmd_application.h"
#include "cmd_device.h"
#include "device_access.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"
#include "status_words.h"

using namespace vel;

namespace {

// A token whose list goes on past this many bytes (or never ends its continuation) is refused.
constexpr std::size_t kApplicationListLimit = 4096;

}  // namespace

extern "C" {

ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || pulSize == nullptr) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr || device->open != 1) return SAR_INVALIDPARAMERR;

    // The list may come in pieces: 0x6A9E says that another piece follows.
    std::vector<std::uint8_t> list;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(kRespBufSize));
    do {
      auto length = static_cast<std::int32_t>(piece.size());
      if (ListApplicationsPiece(device->transport, piece.data(), &length) != kOpDone) return LastStatusResult();
      list.insert(list.end(), piece.begin(), piece.begin() + length);
      if (list.size() > kApplicationListLimit) return SAR_FAIL;
    } while (g_lastSW == SW_MORE_DATA);

    const auto size = static_cast<ULONG>(list.size());
    if (szAppName == nullptr) {
      *pulSize = size;
      return SAR_OK;
    }
    if (*pulSize < size) {
      *pulSize = size;
      return SAR_BUFFER_TOO_SMALL;
    }
    if (size > 0) std::memcpy(szAppName, list.data(), size);
    *pulSize = size;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || szAppName == nullptr || phApplication == nullptr) return SAR_INVALIDPARAMERR;
    const std::size_t length = BoundedLength(szAppName, CscApplication::kNameSize);
    if (length == 0 || length >= CscApplication::kNameSize) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    std::uint8_t answer[kOpenApplicationAnswerSize] = {};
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
    if (CloseApplicationById(device->transport, application->appId16) != kOpDone) return LastStatusResult();
    ReleaseApplication(*device, application);
    return SAR_OK;
  });
}

}  // extern "C"
