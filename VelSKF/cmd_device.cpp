#include "cmd_device.h"

#include <cstring>
#include <memory>

#include "device_access.h"
#include "status_words.h"

namespace vel {

namespace cmd {

Capdu* GenRandom(std::int32_t n) {
  auto* capdu = new Capdu(APDU_EXT_CASE2, 0x80, 0x50, 0x00, 0x00, "GenRandom");
  capdu->SetLe(n);
  return capdu;
}

Capdu* GetDevInfo() {
  auto* capdu = new Capdu(APDU_EXT_CASE2, 0x80, 0x04, 0x00, 0x00, "GetDevInfo");
  capdu->SetLe(0);
  return capdu;
}

}  // namespace cmd

namespace {

// Exchanges `capdu` and judges the status word: the common first half of every helper.
int Exchange(CdeviceBase* transport, Capdu* capdu) {
  if (DeviceAccess().TransmitApdu(transport, capdu, &g_lastSW) != kTransmitOk) return kOpExchangeFailed;
  return g_lastSW == SW_SUCCESS ? kOpDone : kOpStatus;
}

}  // namespace

int GetRandom(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t n) {
  std::unique_ptr<Capdu> capdu(cmd::GenRandom(n));
  const int result = Exchange(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  // An answer of any other length than asked would leave bytes unfilled or overrun the buffer.
  if (length != n || data == nullptr) return kOpBadLength;
  std::memcpy(buffer, data, static_cast<std::size_t>(n));
  return kOpDone;
}

int GetDeviceInfo(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t size, std::int32_t* length) {
  std::unique_ptr<Capdu> capdu(cmd::GetDevInfo());
  const int result = Exchange(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t answer_length = 0;
  const std::uint8_t* data = capdu->ResponseData(&answer_length);
  if (answer_length > size) return kOpBadLength;
  if (answer_length > 0) std::memcpy(buffer, data, static_cast<std::size_t>(answer_length));
  if (length != nullptr) *length = answer_length;
  return kOpDone;
}

}  // namespace vel
