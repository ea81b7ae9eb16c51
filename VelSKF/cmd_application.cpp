#include "cmd_application.h"

#include <cstring>
#include <memory>

#include "cmd_device.h"
#include "device_access.h"
#include "status_words.h"

namespace vel {

namespace cmd {

Capdu* EnumApplication() {
  auto* capdu = new Capdu(APDU_EXT_CASE2, 0x80, 0x22, 0x00, 0x00, "EnumApplication");
  capdu->SetLe(0);
  return capdu;
}

Capdu* OpenApplication(const char* name) {
  auto* capdu = new Capdu(APDU_EXT_CASE4, 0x80, 0x26, 0x00, 0x00, "OpenApplication");
  const std::size_t length = name != nullptr ? std::strlen(name) : 0;
  if (length > 0) capdu->SetData(reinterpret_cast<const std::uint8_t*>(name), static_cast<std::int32_t>(length));
  capdu->SetLe(kOpenApplicationAnswerSize);
  return capdu;
}

Capdu* CloseApplication(std::uint16_t app_id) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0x28, 0x00, 0x00, "CloseApplication");
  const std::uint8_t data[2] = {static_cast<std::uint8_t>(app_id >> 8), static_cast<std::uint8_t>(app_id & 0xFF)};
  capdu->SetData(data, 2);
  return capdu;
}

}  // namespace cmd

int ListApplicationsPiece(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t* capacity) {
  std::unique_ptr<Capdu> capdu(cmd::EnumApplication());
  if (DeviceAccess().TransmitApdu(transport, capdu.get(), &g_lastSW) != kTransmitOk) return kOpExchangeFailed;
  if (g_lastSW != SW_SUCCESS && g_lastSW != SW_MORE_DATA) return kOpStatus;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  if (length > *capacity) return kOpBadLength;
  if (length > 0) std::memcpy(buffer, data, static_cast<std::size_t>(length));
  *capacity = length;
  return kOpDone;
}

int OpenApplicationByName(CdeviceBase* transport, const char* name, std::uint8_t answer[kOpenApplicationAnswerSize]) {
  std::unique_ptr<Capdu> capdu(cmd::OpenApplication(name));
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  if (length > kOpenApplicationAnswerSize) return kOpBadLength;
  std::memset(answer, 0, kOpenApplicationAnswerSize);
  if (length > 0) std::memcpy(answer, data, static_cast<std::size_t>(length));
  return kOpDone;
}

int CloseApplicationById(CdeviceBase* transport, std::uint16_t app_id) {
  std::unique_ptr<Capdu> capdu(cmd::CloseApplication(app_id));
  return ExchangeCommand(transport, capdu.get());
}

}  // namespace vel
