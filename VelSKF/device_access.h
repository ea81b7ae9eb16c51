// The process-wide facade over the device manager: the one place that sends a command to a
// token (TransmitApdu, TransmitRaw), and the lookups, opens and closes by channel or by name.
#ifndef VEL_SKF_DEVICE_ACCESS_H
#define VEL_SKF_DEVICE_ACCESS_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"
#include "device_manager.h"

namespace vel {

// Fixed timing of an exchange.
constexpr std::uint32_t kInterCommandDelay = 4;   // ms between command and answer (SCSI)
constexpr std::uint32_t kSerialAnswerDelay = 600;  // ms between command and answer (serial)
constexpr std::uint32_t kRetryDelay = 200;         // ms between attempts
constexpr int kExchangeAttempts = 5;
constexpr int kReceiveTries = 3;
constexpr std::int32_t kRespBufSize = 4096;
constexpr std::int32_t kMaxApduData = 192;

// TransmitApdu results.
enum TransmitResult : int {
  kTransmitOk = 0,
  kTransmitSizeQueryFailed = 1,
  kTransmitEncodeFailed = 2,
  kTransmitDeviceGone = 3,
  kTransmitBadResponse = 6,
  kTransmitAllAttemptsFailed = 7,
};

// TransmitRaw results.
enum RawResult : int { kRawOk = 0, kRawNoDevice = 1, kRawSendFailed = 2, kRawReceiveFailed = 3 };

// OpenByName results.
enum OpenByNameResult : int { kOpenOk = 0, kOpenNoSuchName = 1, kOpenFailed = 2 };

class CdeviceAccess {
 public:
  explicit CdeviceAccess(CdeviceManager* manager) : manager_(manager) {}

  // Exchanges one command with retries; `sw` receives the token's status word or a pseudo one.
  int TransmitApdu(CdeviceBase* device, Capdu* capdu, std::int32_t* sw);
  // Sends the bytes as they are and reads one unparsed answer (data and status word).
  int TransmitRaw(CdeviceBase* device, const std::uint8_t* command, std::int32_t command_length,
                  std::uint8_t* out, std::int32_t* out_length);

  int RefreshDevices(const char* filter);
  int RescanDevices(int* removed, int* added, const char* filter) {
    return manager_->Rescan(removed, added, filter);
  }
  void PurgeDevices() { manager_->Purge(); }
  CdeviceBase* FirstDevice() { return manager_->First(&cursor_); }
  CdeviceBase* NextDevice() { return manager_->Next(&cursor_); }
  CdeviceBase* FindDevice(const CdeviceBase* channel);
  CdeviceBase* FindByName(const char* name);
  int GetByName(const char* name, CdeviceBase** channel);
  int OpenDevice(CdeviceBase* channel);
  int OpenByName(const char* name, CdeviceBase** channel);
  int CloseDevice(CdeviceBase* channel);
  int DeviceState(CdeviceBase* channel, int* state);
  const char* DeviceName(CdeviceBase* channel);
  int SetDeviceName(CdeviceBase* channel, const char* name);
  // Walks by state (DEV_NEW matches every state); return the channel's name, null at the end.
  const char* FirstInState(int state, CdeviceBase** channel);
  const char* NextInState(int state, CdeviceBase** channel);

  CdeviceManager* manager() { return manager_; }

 private:
  int ExchangeOnce(CdeviceBase* device, const std::uint8_t* command, std::int32_t command_length,
                   std::uint8_t* response, std::int32_t* response_length, std::int32_t* sw);

  CdeviceManager* manager_;
  const Cnode<CdeviceBase>* cursor_ = nullptr;
};

// The process-wide objects, built at library load.
CdeviceManager& DeviceManager();
CdeviceAccess& DeviceAccess();

}  // namespace vel

#endif  // VEL_SKF_DEVICE_ACCESS_H
