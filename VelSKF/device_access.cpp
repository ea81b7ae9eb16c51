/*
 * Every call here goes through the process-wide device manager and first checks that the channel
 * is still in its list. TransmitApdu asks the Capdu for its size, encodes it, then makes up to
 * kExchangeAttempts exchanges through ExchangeOnce. Each exchange sends once and tries to receive
 * up to kReceiveTries times, and the Capdu then parses the answer. On every path `sw` ends up
 * holding a pseudo status word or the token's own. FirstInState and NextInState share cursor_ with
 * FirstDevice and NextDevice, so a walk starts with a First call, and two walks at once disturb
 * each other.
 */
#include "device_access.h"

#include <cstring>
#include <vector>

#include "apdu_trace.h"
#include "secure_wipe.h"
#include "status_words.h"

namespace vel {

std::int32_t g_lastSW = SW_SUCCESS;

CdeviceManager& DeviceManager() {
  static CdeviceManager manager;
  return manager;
}

CdeviceAccess& DeviceAccess() {
  // Binds the access object to the single manager, so both share one device list.
  static CdeviceAccess access(&DeviceManager());
  return access;
}

int CdeviceAccess::ExchangeOnce(CdeviceBase* device, const std::uint8_t* command, std::int32_t command_length,
                                std::uint8_t* response, std::int32_t* response_length, std::int32_t* sw) {
  if (!manager_->Contains(device)) {
    *sw = SW_NO_DEVICE;
    return 1;
  }
  if (device->Send(command, command_length) != 0) {
    *sw = SW_SEND_FAILED;
    return 1;
  }
  // Serial channels wait kSerialAnswerDelay (600 ms) before the first receive; every other type
  // waits kInterCommandDelay (4 ms).
  platform::SleepMs(device->Type() == platform::kChannelSerial ? kSerialAnswerDelay : kInterCommandDelay);
  const std::int32_t capacity = *response_length;
  for (int i = 0; i < kReceiveTries; ++i) {
    // Each receive try starts again from the full room, since a failed Receive may have changed
    // `length`.
    std::int32_t length = capacity;
    if (device->Receive(response, &length) == 0) {
      *response_length = length;
      *sw = SW_SUCCESS;
      return 0;
    }
  }
  *sw = SW_NO_RESPONSE;
  return 1;
}

int CdeviceAccess::TransmitApdu(CdeviceBase* device, Capdu* capdu, std::int32_t* sw) {
  if (device == nullptr) {
    // A session whose channel was purged: the device is not in the list, and never will be again.
    *sw = SW_NO_DEVICE;
    return kTransmitDeviceGone;
  }
  std::int32_t size = 0;
  // A null buffer only asks for the encoded size.
  if (capdu->Encode(nullptr, &size) != 0) {
    *sw = SW_ENCODE_FAILED;
    return kTransmitSizeQueryFailed;
  }
  // At least one byte, so data() is usable even when the size is zero; that case is still refused
  // on the next check.
  std::vector<std::uint8_t> command(static_cast<std::size_t>(size > 0 ? size : 1));
  const WipeOnExit wipe_command(command);
  if (size <= 0 || capdu->Encode(command.data(), &size) != 0) {
    *sw = SW_ENCODE_FAILED;
    return kTransmitEncodeFailed;
  }

  std::vector<std::uint8_t> response(kRespBufSize, 0);
  const WipeOnExit wipe_response(response);
  std::int32_t response_length = kRespBufSize;
  *sw = SW_NO_RESPONSE;
  // Declared after the wipe guards, so it is destroyed, and sees the final `sw`, before the
  // buffers are wiped.
  const ApduTraceScope trace(*capdu, command.data(), size, sw);
  for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
    // The room is reset for every attempt, since an earlier attempt may have shrunk it.
    response_length = kRespBufSize;
    if (ExchangeOnce(device, command.data(), size, response.data(), &response_length, sw) == 0) break;
    // Failed attempt: a device that left the list or stopped answering ends the exchange.
    if (!manager_->Contains(device)) {
      *sw = SW_SEND_FAILED;
      return kTransmitDeviceGone;
    }
    // The device is still listed but does not answer a probe: it is closed and marked DEV_REMOVED,
    // so later lookups by state treat it as gone.
    if (device->Probe() != 0) {
      device->Close();
      device->SetState(DEV_REMOVED);
      *sw = SW_SEND_FAILED;
      return kTransmitDeviceGone;
    }
    // There is no pause after the last attempt.
    if (attempt + 1 < kExchangeAttempts) platform::SleepMs(kRetryDelay);
  }
  // `sw` is SW_SUCCESS only after a break, so this catches the case where all five attempts
  // failed.
  if (*sw != SW_SUCCESS) return kTransmitAllAttemptsFailed;

  if (capdu->ParseResponse(response.data(), response_length) != 0) {
    *sw = SW_BAD_RESPONSE;
    return kTransmitBadResponse;
  }
  *sw = capdu->StatusWord();
  // kTransmitOk only means the exchange and parse worked; whether the token accepted the command
  // is in `sw`.
  return kTransmitOk;
}

// Same send, delay and receive steps as ExchangeOnce, but with a single attempt, no parsing and
// numbered results instead of a status word.
int CdeviceAccess::TransmitRaw(CdeviceBase* device, const std::uint8_t* command, std::int32_t command_length,
                               std::uint8_t* out, std::int32_t* out_length) {
  if (!manager_->Contains(device)) return kRawNoDevice;
  TraceRawCommand(command, command_length);
  if (device->Send(command, command_length) != 0) return kRawSendFailed;
  platform::SleepMs(device->Type() == platform::kChannelSerial ? kSerialAnswerDelay : kInterCommandDelay);
  const std::int32_t capacity = *out_length;
  for (int i = 0; i < kReceiveTries; ++i) {
    std::int32_t length = capacity;
    if (device->Receive(out, &length) == 0) {
      *out_length = length;
      TraceRawAnswer(out, length);
      return kRawOk;
    }
  }
  return kRawReceiveFailed;
}

int CdeviceAccess::RefreshDevices(const char* filter) {
  const int found = manager_->Refresh(filter);
  manager_->Purge();
  return found;
}

CdeviceBase* CdeviceAccess::FindDevice(const CdeviceBase* channel) {
  // The pointer is only compared against the list; on a match the caller's own pointer is handed
  // back.
  return manager_->Contains(channel) ? const_cast<CdeviceBase*>(channel) : nullptr;
}

CdeviceBase* CdeviceAccess::FindByName(const char* name) {
  if (name == nullptr) return nullptr;
  const Cnode<CdeviceBase>* cursor = nullptr;
  for (CdeviceBase* channel = manager_->First(&cursor); channel != nullptr; channel = manager_->Next(&cursor)) {
    const char* channel_name = channel->Name();
    if (channel_name != nullptr && std::strcmp(channel_name, name) == 0) return channel;
  }
  return nullptr;
}

int CdeviceAccess::GetByName(const char* name, CdeviceBase** channel) {
  CdeviceBase* found = FindByName(name);
  if (channel != nullptr) *channel = found;
  // When no channel has the name, `*channel` is set to null and 1 is returned.
  return found != nullptr ? 0 : 1;
}

int CdeviceAccess::OpenDevice(CdeviceBase* channel) {
  if (!manager_->Contains(channel)) return 1;
  return channel->Open();
}

int CdeviceAccess::OpenByName(const char* name, CdeviceBase** channel) {
  CdeviceBase* found = FindByName(name);
  if (found == nullptr) return kOpenNoSuchName;
  if (found->Open() != 0) return kOpenFailed;
  // `*channel` is written only after a successful open.
  if (channel != nullptr) *channel = found;
  return kOpenOk;
}

int CdeviceAccess::CloseDevice(CdeviceBase* channel) {
  if (!manager_->Contains(channel)) return 1;
  channel->Close();
  return 0;
}

int CdeviceAccess::DeviceState(CdeviceBase* channel, int* state) {
  if (!manager_->Contains(channel)) return 1;
  if (state != nullptr) *state = channel->State();
  return 0;
}

const char* CdeviceAccess::DeviceName(CdeviceBase* channel) {
  return manager_->Contains(channel) ? channel->Name() : nullptr;
}

int CdeviceAccess::SetDeviceName(CdeviceBase* channel, const char* name) {
  if (!manager_->Contains(channel)) return 1;
  channel->SetName(name);
  return 0;
}

const char* CdeviceAccess::FirstInState(int state, CdeviceBase** channel) {
  for (CdeviceBase* device = manager_->First(&cursor_); device != nullptr; device = manager_->Next(&cursor_)) {
    if (state == DEV_NEW || device->State() == state) {
      if (channel != nullptr) *channel = device;
      // An unnamed channel yields an empty string, so null only ever means the walk found nothing.
      return device->Name() != nullptr ? device->Name() : "";
    }
  }
  return nullptr;
}

const char* CdeviceAccess::NextInState(int state, CdeviceBase** channel) {
  // Continues from wherever cursor_ was left by the last First or Next call on this object.
  for (CdeviceBase* device = manager_->Next(&cursor_); device != nullptr; device = manager_->Next(&cursor_)) {
    if (state == DEV_NEW || device->State() == state) {
      if (channel != nullptr) *channel = device;
      return device->Name() != nullptr ? device->Name() : "";
    }
  }
  return nullptr;
}

}  // namespace vel
