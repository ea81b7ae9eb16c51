// The device and access-control functions: discovery, sessions, device information, the
// per-device lock, raw commands, device authentication, PINs and random numbers.
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "cmd_device.h"
#include "device_access.h"
#include "device_manager.h"
#include "device_names.h"
#include "pin_crypto.h"
#include "platform.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"
#include "status_words.h"
#include "token_frame.h"

using namespace vel;

namespace {

constexpr std::int32_t kDeviceListSize = 4096;  // names of SKF_EnumDev
constexpr std::int32_t kEventListSize = 2048;   // names of SKF_WaitForDevEvent
constexpr ULONG kEstimatedNameSize = 32;
constexpr std::size_t kLabelLimit = 32;          // a label has at most 31 bytes
constexpr char kDeviceLockPrefix[] = "Global\\";

// Set once a wait of this process has filled or rescanned the device list (under the token lock).
bool g_waitSawTheList = false;

bool ValidPinType(ULONG type) { return type == ADMIN_TYPE || type == USER_TYPE; }

// A PIN has 4 to 16 bytes; only its first 16 bytes would take part in the key.
bool PinLengthInRange(const char* pin) {
  const std::size_t length = BoundedLength(pin, kMaxPinLength + 1);
  return length >= kMinPinLength && length <= kMaxPinLength;
}
bool PinNotTooLong(const char* pin) { return BoundedLength(pin, kMaxPinLength + 1) <= kMaxPinLength; }

std::uint32_t ReadBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The DEVINFO the caller sees, from the token's 288-byte device information record.
void FillDevInfo(const std::uint8_t record[kDevInfoRecordSize], DEVINFO* info) {
  std::memset(info, 0, sizeof(*info));
  info->Version.major = record[0];
  info->Version.minor = record[1];
  std::memcpy(info->Manufacturer, record + 4, sizeof(info->Manufacturer));
  std::memcpy(info->Issuer, record + 68, sizeof(info->Issuer));
  std::memcpy(info->Label, record + 132, sizeof(info->Label));
  std::memcpy(info->SerialNumber, record + 164, sizeof(info->SerialNumber));
  info->HWVersion.major = record[196];
  info->HWVersion.minor = record[197];
  info->FirmwareVersion.major = record[198];
  info->FirmwareVersion.minor = record[199];
  info->AlgSymCap = ReadBe32(record + 200);
  info->AlgAsymCap = ReadBe32(record + 204);
  info->AlgHashCap = ReadBe32(record + 208);
  info->DevAuthAlgId = ReadBe32(record + 212);
  info->TotalSpace = ReadBe32(record + 216);
  info->FreeSpace = ReadBe32(record + 220);
  const ULONG buffer_size = static_cast<ULONG>(record[224]) << 8 | record[225];
  // Unsigned like the field: a token reporting less than the overheads gets wrapped values.
  info->MaxECCBufferSize = buffer_size - 101u;
  info->MaxBufferSize = buffer_size - 32u;
}

// Steps of PIN verification shared by SKF_VerifyPIN and SKF_UnblockPIN; the caller holds the
// token lock.
ULONG VerifyPinLocked(HAPPLICATION hApplication, ULONG ulPINType, const char* szPIN, ULONG* pulRetryCount) {
  if (hApplication == nullptr || !ValidPinType(ulPINType) || szPIN == nullptr || pulRetryCount == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  if (!PinLengthInRange(szPIN)) return SAR_PIN_LEN_RANGE;
  CscDevice* device = nullptr;
  CscApplication* application = FindApplication(hApplication, &device);
  if (application == nullptr) return SAR_INVALIDPARAMERR;

  std::uint8_t challenge[kChallengeSize];
  if (GetRandom(device->transport, challenge, kChallengeSize) != kOpDone) return LastStatusResult();
  if (CheckPin(device->transport, challenge, static_cast<std::uint8_t>(ulPINType), application->appId16, szPIN) !=
      kOpDone) {
    return PinFailureResult(pulRetryCount, true);
  }
  application->pinVerified = 1;
  return SAR_OK;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_EnumDev(BOOL /*bPresent*/, LPSTR szNameList, ULONG* pulSize) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
    CdeviceAccess& access = DeviceAccess();
    const int count = access.RefreshDevices(kDeviceFilter);
    access.PurgeDevices();
    if (count <= 0) {
      *pulSize = 0;
      return SAR_OK;
    }
    if (szNameList == nullptr) {
      // An estimate that reads no name: the real list may be shorter, or longer with 32-byte names.
      *pulSize = kEstimatedNameSize * static_cast<ULONG>(count) + 2;
      return SAR_OK;
    }
    access.PurgeDevices();
    char names[kDeviceListSize] = {};
    std::int32_t used = 0;
    CollectDeviceNames(names, kDeviceListSize - 1, &used, DEV_NEW);
    names[used] = '\0';
    const auto size = static_cast<ULONG>(used) + 1;
    if (*pulSize < size) {
      *pulSize = size;
      return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(szNameList, names, size);
    *pulSize = size;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (szName == nullptr || phDev == nullptr) return SAR_INVALIDPARAMERR;
    const std::size_t length = BoundedLength(szName, CscDevice::kNameSize);
    if (length == 0 || length >= CscDevice::kNameSize) return SAR_INVALIDPARAMERR;

    auto session = std::make_unique<CscDevice>(szName);
    CdeviceBase* channel = nullptr;
    if (OpenByNameWithRescan(szName, &channel) != kOpenOk) return SAR_DEVICE_REMOVED;
    session->transport = channel;
    session->open = 1;
    std::uint8_t record[kDevInfoRecordSize] = {};
    if (GetDeviceInfo(channel, record, kDevInfoRecordSize, nullptr) != kOpDone) return LastStatusResult();
    *phDev = RegisterDevice(session.release());
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    // The channel belongs to the token, not to the session: another session on the same token
    // keeps it open.
    if (device->transport != nullptr && !ChannelShared(device)) DeviceAccess().CloseDevice(device->transport);
    device->transport = nullptr;
    device->open = 0;
    if (device->name[0] != '\0' && device->devLockCreated) device->devLock.Release();
    ReleaseDevice(device);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (szDevName == nullptr || pulDevState == nullptr) return SAR_INVALIDPARAMERR;
    CdeviceAccess& access = DeviceAccess();
    CdeviceBase* channel = nullptr;
    ULONG state = DEV_ABSENT_STATE;
    // A known token's channel may have been closed by the last disconnect: open it again before the
    // probe, or a present token would read as absent.
    if (access.GetByName(szDevName, &channel) == 0 && access.OpenDevice(channel) == 0) {
      std::uint8_t record[kDevInfoRecordSize] = {};
      if (GetDeviceInfo(channel, record, kDevInfoRecordSize, nullptr) == kOpDone) state = DEV_PRESENT_STATE;
    }
    *pulDevState = state;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || szLabel == nullptr) return SAR_INVALIDPARAMERR;
    if (BoundedLength(szLabel, kLabelLimit) >= kLabelLimit) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    if (SetDeviceLabel(device->transport, szLabel) != kOpDone) return LastStatusResult();
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    std::uint8_t record[kDevInfoRecordSize] = {};
    if (GetDeviceInfo(device->transport, record, kDevInfoRecordSize, nullptr) != kOpDone) return LastStatusResult();
    DEVINFO info;
    FillDevInfo(record, &info);
    std::memcpy(pDevInfo, &info, sizeof(info));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
  return GuardedExport([&]() -> ULONG {
    if (hDev == nullptr) return SAR_INVALIDPARAMERR;
    platform::named_mutex* lock = nullptr;
    {
      // The token lock guards only the lookup and the creation of the device lock, never the wait:
      // a process waiting here must not hold up token work elsewhere.
      VEL_SKF_TOKEN_SECTION();
      CscDevice* device = FindDevice(hDev);
      if (device == nullptr) return SAR_OK;
      const std::string name = std::string(kDeviceLockPrefix) + device->name;
      if (device->devLock.Create(name.c_str()) == kMutexCreated) device->devLockCreated = true;
      // The wait uses the process's handle, which outlives the session: a disconnect from another
      // thread may free the session (and its CmkMutex) while this thread waits or holds the lock.
      lock = device->devLock.Handle();
    }
    // Acquired, abandoned by its owner or timed out: the result is SAR_OK in every case.
    if (lock != nullptr) platform::NamedMutexWait(lock, ulTimeOut);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev) {
  return GuardedExport([&]() -> ULONG {
    if (hDev == nullptr) return SAR_INVALIDPARAMERR;
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = FindDevice(hDev);
    if (device != nullptr && device->devLockCreated) device->devLock.Release();
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || pbCommand == nullptr || pbData == nullptr || pulDataLen == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    // A frame carries at most 65535 bytes each way: a longer command is refused before anything is
    // allocated, and the answer never needs more room than one frame.
    if (ulCommandLen > static_cast<ULONG>(kMaxFramePayload)) return SAR_INVALIDPARAMERR;
    constexpr ULONG kAnswerLimit = static_cast<ULONG>(kMaxFramePayload + kFrameHeaderSize);
    auto length = static_cast<std::int32_t>(*pulDataLen > kAnswerLimit ? kAnswerLimit : *pulDataLen);
    if (DeviceAccess().TransmitRaw(device->transport, pbCommand, static_cast<std::int32_t>(ulCommandLen), pbData,
                                   &length) != kRawOk) {
      g_lastSW = SW_SEND_FAILED;
      return static_cast<ULONG>(SW_SEND_FAILED);
    }
    *pulDataLen = static_cast<ULONG>(length);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
  return GuardedExport([&]() -> ULONG {
    if (szDevName == nullptr || pulDevNameLen == nullptr || pulEvent == nullptr) return SAR_INVALIDPARAMERR;
    CdeviceAccess& access = DeviceAccess();
    char names[kEventListSize] = {};
    std::int32_t used = 0;
    ULONG event = 0;
    {
      // Fill the device list first, so that later changes can be told apart. Once a wait of
      // this process has seen the list, a token found here came after it (plugged in again
      // after the last one went, between two waits): an arrival to report, not to discard.
      VEL_SKF_TOKEN_SECTION();
      if (access.FirstInState(DEV_NEW, nullptr) == nullptr) {
        int removed = 0;
        int added = 0;
        access.RescanDevices(&removed, &added, kDeviceFilter);
        if (added > 0) {
          CollectDeviceNames(g_waitSawTheList ? names : nullptr, kEventListSize - 1, &used, DEV_ARRIVED);
          if (used > 0) event = 1;
        }
      }
      g_waitSawTheList = true;
    }

    while (used == 0) {
      int change = 0;
      // The wait runs without the token lock, so that other threads and processes keep working.
      if (platform::WaitForDeviceChange(kDeviceFilter, &change, nullptr) != 0) return SAR_FAIL;
      if (change == platform::kEventCancel) return SAR_OK;

      VEL_SKF_TOKEN_SECTION();
      int removed = 0;
      int added = 0;
      access.RescanDevices(&removed, &added, kDeviceFilter);
      // What the rescan found decides, the wake-up's kind only breaks a tie: a notification can
      // be stale (a removal read after the token was plugged in again), and a change that one
      // rescan has seen is never seen by the next, so reporting nothing here would lose it.
      if (removed > 0 && (change == platform::kEventRemoval || added == 0)) {
        used = CollectRemovedNames(names, kEventListSize - 1);
        event = 2;
      } else if (added > 0) {
        CollectDeviceNames(names, kEventListSize - 1, &used, DEV_ARRIVED);
        event = 1;
      }
    }

    // The event is consumed by now: the caller learns it even when the names do not fit.
    *pulEvent = event;
    const auto size = static_cast<ULONG>(used) + 1;
    if (*pulDevNameLen < size) {
      *pulDevNameLen = size;
      return SAR_BUFFER_TOO_SMALL;
    }
    names[used] = '\0';
    std::memcpy(szDevName, names, size);
    *pulDevNameLen = size;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_CancelWaitForDevEvent(void) {
  return GuardedExport([&]() -> ULONG {
    platform::CancelDeviceWait();
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr || pbAuthData == nullptr || device->open != 1) return SAR_INVALIDPARAMERR;
    if (ulLen > static_cast<ULONG>(std::numeric_limits<std::int32_t>::max())) return SAR_INVALIDPARAMERR;
    if (AuthenticateDevice(device->transport, 0, pbAuthData, static_cast<std::int32_t>(ulLen)) != kOpDone) {
      return DevAuthFailureResult();
    }
    device->authenticated = 1;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (pbKeyValue == nullptr) return SAR_INVALIDPARAMERR;
    std::uint8_t key[kDevAuthKeySize] = {};
    std::memcpy(key, pbKeyValue, ulKeyLen < kDevAuthKeySize ? ulKeyLen : kDevAuthKeySize);
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    if (device->authenticated == 0) return SAR_USER_NOT_LOGGED_IN;
    const int result = ReplaceDeviceAuthKey(device->transport, 0, key);
    std::memset(key, 0, sizeof(key));
    return result == kOpDone ? static_cast<ULONG>(SAR_OK) : DevAuthFailureResult();
  });
}

ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                            ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || !ValidPinType(ulPINType) || pulMaxRetryCount == nullptr ||
        pulRemainRetryCount == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    std::uint32_t max_tries = 0, remaining = 0, default_pin = 0;
    if (ReadPinInfo(device->transport, static_cast<std::uint8_t>(ulPINType), application->appId16, &max_tries,
                    &remaining, &default_pin) != kOpDone) {
      return LastStatusResult();
    }
    *pulMaxRetryCount = max_tries;
    *pulRemainRetryCount = remaining;
    if (pbDefaultPin != nullptr) *pbDefaultPin = static_cast<BOOL>(default_pin);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    return VerifyPinLocked(hApplication, ulPINType, szPIN, pulRetryCount);
  });
}

ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                           ULONG* pulRetryCount) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDHANDLEERR;
    if (!ValidPinType(ulPINType) || szOldPin == nullptr || szNewPin == nullptr || pulRetryCount == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    if (!PinNotTooLong(szOldPin) || !PinNotTooLong(szNewPin)) return SAR_PIN_LEN_RANGE;
    const auto pin_type = static_cast<std::uint8_t>(ulPINType);

    std::uint8_t challenge[kChallengeSize];
    if (GetRandom(device->transport, challenge, kChallengeSize) != kOpDone) return LastStatusResult();
    if (CheckPin(device->transport, challenge, pin_type, application->appId16, szOldPin) != kOpDone) {
      return PinFailureResult(pulRetryCount, true);
    }
    application->pinVerified = 1;
    if (GetRandom(device->transport, challenge, kChallengeSize) != kOpDone) return LastStatusResult();
    if (ReplacePin(device->transport, challenge, pin_type, application->appId16, szOldPin, szNewPin) != kOpDone) {
      return PinFailureResult(pulRetryCount, false);
    }
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDHANDLEERR;
    if (szAdminPIN == nullptr || szNewUserPIN == nullptr || pulRetryCount == nullptr) return SAR_INVALIDPARAMERR;
    if (!PinNotTooLong(szNewUserPIN)) return SAR_PIN_LEN_RANGE;
    const ULONG verified = VerifyPinLocked(hApplication, ADMIN_TYPE, szAdminPIN, pulRetryCount);
    if (verified != SAR_OK) return verified;

    std::uint8_t challenge[kChallengeSize];
    if (GetRandom(device->transport, challenge, kChallengeSize) != kOpDone) return LastStatusResult();
    if (UnblockUserPin(device->transport, challenge, application->appId16, szAdminPIN, szNewUserPIN) != kOpDone) {
      return PinFailureResult(pulRetryCount, true);
    }
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    if (ClearPinState(device->transport, application->appId16) != kOpDone) return LastStatusResult();
    application->pinVerified = 0;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hDev == nullptr || pbRandom == nullptr) return SAR_INVALIDPARAMERR;
    CscDevice* device = FindDevice(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    if (ulRandomLen == 0) return SAR_OK;
    // Collected apart so that a failure part-way leaves the caller's buffer untouched.
    std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[ulRandomLen]);
    if (!work) return SAR_MEMORYERR;
    ULONG done = 0;
    while (done < ulRandomLen) {
      const ULONG rest = ulRandomLen - done;
      const auto chunk = static_cast<std::int32_t>(rest >= static_cast<ULONG>(kMaxRandomPerCommand)
                                                       ? static_cast<ULONG>(kMaxRandomPerCommand)
                                                       : rest);
      // A short answer is refused by the helper: no unfilled byte is ever handed out.
      if (GetRandom(device->transport, work.get() + done, chunk) != kOpDone) return LastStatusResult();
      done += static_cast<ULONG>(chunk);
    }
    std::memcpy(pbRandom, work.get(), ulRandomLen);
    return SAR_OK;
  });
}

}  // extern "C"
