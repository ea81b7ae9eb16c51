/*
 * Builds an application's file commands and exchanges them, freeing each Capdu when its helper
 * returns. Create, delete, list and describe carry the app id in P1 and P2. Read and write carry
 * the app id in the data instead and send P1 and P2 as zero. Field data is assembled with
 * CommandData, and names are sent as their bytes without a terminating NUL.
 */
#include "cmd_file.h"

#include <cstring>
#include <memory>
#include <vector>

#include "cmd_application.h"
#include "cmd_device.h"
#include "command_data.h"
#include "token_records.h"

namespace vel {

namespace {

// High and Low split a 16-bit value into P1 and P2, so 0xABCD gives 0xAB and 0xCD.
std::uint8_t High(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t Low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

Capdu* WithData(Capdu* capdu, const CommandData& data) {
  data.SetOn(capdu);
  return capdu;
}

// A null name counts as length 0, so Name then adds no bytes.
std::size_t TextLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

// The name's bytes without the NUL.
CommandData& Name(CommandData& data, const char* name) {
  return data.Raw(reinterpret_cast<const std::uint8_t*>(name), TextLength(name));
}

int Exchange(CdeviceBase* transport, Capdu* built) {
  std::unique_ptr<Capdu> capdu(built);
  return ExchangeCommand(transport, capdu.get());
}

}  // namespace

void BuildFileRecord(const char* name, std::uint32_t size, std::uint32_t read_rights, std::uint32_t write_rights,
                     std::uint8_t record[kFileRecordSize]) {
  // Zeroing the whole record first leaves the name NUL-padded and every unused byte zero.
  std::memset(record, 0, kFileRecordSize);
  std::size_t length = 0;
  while (name != nullptr && length < kFileNameLimit - 1 && name[length] != '\0') ++length;
  if (length > 0) std::memcpy(record, name, length);
  // With name "ab" and size 256, bytes 0 and 1 hold 'a' and 'b', bytes 2 to 31 are zero and bytes
  // 32 to 35 are 00 00 01 00.
  StoreBe32(record + 32, size);
  StoreBe32(record + 36, read_rights);
  StoreBe32(record + 40, write_rights);
}

namespace cmd {

Capdu* CreateFile(std::uint16_t app_id, const std::uint8_t* record, std::int32_t length) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0x30, High(app_id), Low(app_id), "CreateFile");
  capdu->SetData(record, length);
  return capdu;
}

Capdu* DeleteFile(std::uint16_t app_id, const char* name) {
  CommandData data;
  Name(data, name);
  return WithData(new Capdu(APDU_EXT_CASE3, 0x80, 0x32, High(app_id), Low(app_id), "DeleteFile"), data);
}

Capdu* EnumFiles(std::uint16_t app_id) {
  auto* capdu = new Capdu(APDU_EXT_CASE2, 0x80, 0x34, High(app_id), Low(app_id), "EnumFiles");
  capdu->SetLe(0);
  return capdu;
}

Capdu* GetFileInfo(std::uint16_t app_id, const char* name) {
  CommandData data;
  Name(data, name);
  auto* capdu = WithData(new Capdu(APDU_EXT_CASE4, 0x80, 0x36, High(app_id), Low(app_id), "GetFileInfo"), data);
  capdu->SetLe(kFileInfoAnswerSize);
  return capdu;
}

Capdu* ReadFile(std::uint16_t app_id, std::uint16_t offset, std::uint16_t length, const char* name) {
  CommandData data;
  // The data order is app id, offset, length and name length, then the name. For app 1, offset 0,
  // length 16 and name "f" that is 1, 0, 16, 1 followed by 'f', and the same length becomes Le.
  Name(data.U16(app_id).U16(offset).U16(length).U16(static_cast<std::uint32_t>(TextLength(name))), name);
  auto* capdu = WithData(new Capdu(APDU_EXT_CASE4, 0x80, 0x38, 0x00, 0x00, "ReadFile"), data);
  capdu->SetLe(length);
  return capdu;
}

Capdu* WriteFile(std::uint16_t app_id, std::uint16_t offset, const char* name, const std::uint8_t* bytes,
                 std::uint16_t length) {
  CommandData data;
  // Unlike ReadFile, the name and its length come before the data length and the data bytes.
  Name(data.U16(app_id).U16(offset).U16(static_cast<std::uint32_t>(TextLength(name))), name).U16(length).Raw(bytes, length);
  return WithData(new Capdu(APDU_EXT_CASE3, 0x80, 0x3A, 0x00, 0x00, "WriteFile"), data);
}

}  // namespace cmd

int CreateFileWithRecord(CdeviceBase* transport, std::uint16_t app_id, const std::uint8_t record[kFileRecordSize]) {
  return Exchange(transport, cmd::CreateFile(app_id, record, kFileRecordSize));
}

int DeleteFileByName(CdeviceBase* transport, std::uint16_t app_id, const char* name) {
  return Exchange(transport, cmd::DeleteFile(app_id, name));
}

int ListFiles(CdeviceBase* transport, std::uint16_t app_id, std::uint8_t* buffer, std::int32_t* capacity) {
  std::unique_ptr<Capdu> capdu(cmd::EnumFiles(app_id));
  // ReadPiece does the exchange and the copy, and the Capdu lives until it returns.
  return ReadPiece(transport, capdu.get(), 0, buffer, capacity);
}

int ReadFileInfo(CdeviceBase* transport, std::uint16_t app_id, const char* name, FileInfo* info) {
  std::unique_ptr<Capdu> capdu(cmd::GetFileInfo(app_id, name));
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  // The answer is three big-endian 32-bit values at offsets 0, 4 and 8; bytes past the twelfth are
  // ignored.
  if (length < kFileInfoAnswerSize) return kOpBadLength;
  info->size = LoadBe32(data);
  info->readRights = LoadBe32(data + 4);
  info->writeRights = LoadBe32(data + 8);
  return kOpDone;
}

int ReadFilePiece(CdeviceBase* transport, std::uint16_t app_id, const char* name, std::uint16_t offset,
                  std::uint16_t* length, std::uint8_t* out) {
  // *length is both the count asked for, sent as Le, and the count received: ask for 100, get 40,
  // and *length becomes 40.
  std::unique_ptr<Capdu> capdu(cmd::ReadFile(app_id, offset, *length, name));
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t got = 0;
  const std::uint8_t* data = capdu->ResponseData(&got);
  if (got > *length) return kOpBadLength;
  if (got > 0) std::memcpy(out, data, static_cast<std::size_t>(got));
  *length = static_cast<std::uint16_t>(got);
  return kOpDone;
}

int WriteFilePiece(CdeviceBase* transport, std::uint16_t app_id, const char* name, std::uint16_t offset,
                   const std::uint8_t* data, std::uint16_t length) {
  return Exchange(transport, cmd::WriteFile(app_id, offset, name, data, length));
}

}  // namespace vel
