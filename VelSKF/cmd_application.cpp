/*
 * Builds the application commands (create, delete, list, open, close) and the helpers that
 * exchange them. Builders return a new Capdu with class 0x80; each helper wraps its command in a
 * unique_ptr and exchanges it. For list and open, the helper then copies the answer into the
 * caller's buffer. ReadPiece is the shared reader for pieced answers: it calls the transmitter
 * directly, keeps the status word in g_lastSW, and accepts the continuation status as well as
 * success.
 */
#include "cmd_application.h"

#include <cstring>
#include <memory>

#include "cmd_device.h"
#include "token_records.h"
#include "device_access.h"
#include "status_words.h"

namespace vel {

namespace {

// At most `width` bytes of `text` (no NUL) into a zeroed field.
void PutField(std::uint8_t* field, std::size_t width, const char* text) {
  // Bytes are counted until the width, a NUL, or a null text. The field is not terminated, so a
  // 32-byte name fills its field with no NUL; for shorter text, the zeroing done beforehand
  // supplies the end.
  std::size_t length = 0;
  while (text != nullptr && length < width && text[length] != '\0') ++length;
  if (length > 0) std::memcpy(field, text, length);
}

Capdu* WithName(Capdu* capdu, const char* name) {
  // A null or empty name leaves the command without data, since SetData is then not called.
  const std::size_t length = name != nullptr ? std::strlen(name) : 0;
  if (length > 0) capdu->SetData(reinterpret_cast<const std::uint8_t*>(name), static_cast<std::int32_t>(length));
  return capdu;
}

}  // namespace

void BuildApplicationRecord(const char* name, const char* admin_pin, std::uint32_t admin_retries,
                            const char* user_pin, std::uint32_t user_retries, std::uint32_t create_file_rights,
                            std::uint8_t record[kApplicationRecordSize]) {
  // Zeroing first covers bytes 76 to 79 and the unused tail of each text field.
  std::memset(record, 0, kApplicationRecordSize);
  PutField(record, 32, name);
  PutField(record + 32, 16, admin_pin);
  StoreBe32(record + 48, admin_retries);
  PutField(record + 52, 16, user_pin);
  StoreBe32(record + 68, user_retries);
  StoreBe32(record + 72, create_file_rights);
}

namespace cmd {

Capdu* CreateApplication(const std::uint8_t* record, std::int32_t length) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0x20, 0x00, 0x00, "CreateApplication");
  capdu->SetData(record, length);
  return capdu;
}

Capdu* DeleteApplication(const char* name) {
  return WithName(new Capdu(APDU_EXT_CASE3, 0x80, 0x24, 0x00, 0x00, "DeleteApplication"), name);
}

Capdu* EnumApplication() {
  auto* capdu = new Capdu(APDU_EXT_CASE2, 0x80, 0x22, 0x00, 0x00, "EnumApplication");
  capdu->SetLe(0);
  return capdu;
}

Capdu* OpenApplication(const char* name) {
  auto* capdu = WithName(new Capdu(APDU_EXT_CASE4, 0x80, 0x26, 0x00, 0x00, "OpenApplication"), name);
  capdu->SetLe(kOpenApplicationAnswerSize);
  return capdu;
}

Capdu* CloseApplication(std::uint16_t app_id) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0x28, 0x00, 0x00, "CloseApplication");
  // The id goes high byte first: 0x0102 becomes 01 02.
  const std::uint8_t data[2] = {static_cast<std::uint8_t>(app_id >> 8), static_cast<std::uint8_t>(app_id & 0xFF)};
  capdu->SetData(data, 2);
  return capdu;
}

}  // namespace cmd

int ReadPiece(CdeviceBase* transport, Capdu* capdu, std::int32_t skip, std::uint8_t* buffer,
              std::int32_t* capacity) {
  // The status is stored in g_lastSW before it is checked, so after a kOpDone return a caller can
  // still tell success from continuation.
  if (DeviceAccess().TransmitApdu(transport, capdu, &g_lastSW) != kTransmitOk) return kOpExchangeFailed;
  if (g_lastSW != SW_SUCCESS && g_lastSW != SW_MORE_DATA) return kOpStatus;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  // An answer shorter than skip returns 3 without touching *capacity.
  if (length < skip) return kOpBadLength;
  length -= skip;
  // For 100 answer bytes with skip 4 and room 50, the 96 remaining exceed the room. So *capacity
  // becomes 96 and 3 is returned with nothing copied, which tells the caller the size needed.
  if (length > *capacity) {
    *capacity = length;
    return kOpBadLength;
  }
  if (length > 0) std::memcpy(buffer, data + skip, static_cast<std::size_t>(length));
  *capacity = length;
  return kOpDone;
}

int ListApplicationsPiece(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t* capacity) {
  std::unique_ptr<Capdu> capdu(cmd::EnumApplication());
  return ReadPiece(transport, capdu.get(), 0, buffer, capacity);
}

int CreateApplicationWithRecord(CdeviceBase* transport, const std::uint8_t record[kApplicationRecordSize]) {
  std::unique_ptr<Capdu> capdu(cmd::CreateApplication(record, kApplicationRecordSize));
  return ExchangeCommand(transport, capdu.get());
}

int DeleteApplicationByName(CdeviceBase* transport, const char* name) {
  std::unique_ptr<Capdu> capdu(cmd::DeleteApplication(name));
  return ExchangeCommand(transport, capdu.get());
}

int OpenApplicationByName(CdeviceBase* transport, const char* name, std::uint8_t answer[kOpenApplicationAnswerSize]) {
  std::unique_ptr<Capdu> capdu(cmd::OpenApplication(name));
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  // A longer answer returns 3 before answer is touched; a shorter one is zero-padded to 10 bytes.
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
