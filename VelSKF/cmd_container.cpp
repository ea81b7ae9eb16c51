#include "cmd_container.h"

#include <cstring>
#include <memory>
#include <vector>

#include "apdu_chain.h"
#include "cmd_application.h"
#include "cmd_device.h"
#include "command_data.h"
#include "token_records.h"

namespace vel {

namespace {

// AppID followed by the name's bytes.
CommandData AppAndName(std::uint16_t app_id, const char* name) {
  CommandData data;
  AppendBe16(&data, app_id);
  AppendText(&data, name);
  return data;
}

CommandData AppAndContainer(std::uint16_t app_id, std::uint16_t container_id) {
  CommandData data;
  AppendBe16(&data, app_id);
  AppendBe16(&data, container_id);
  return data;
}

Capdu* Build(ApduType type, std::uint8_t ins, std::uint8_t p1, const char* name, const CommandData& data,
             std::int32_t le) {
  auto* capdu = new Capdu(type, 0x80, ins, p1, 0x00, name);
  capdu->SetData(data.data(), static_cast<std::int32_t>(data.size()));
  if (type == APDU_EXT_CASE4) capdu->SetLe(le);
  return capdu;
}

// Exchanges a command whose answer starts with a 2-byte container id.
int ContainerIdCommand(CdeviceBase* transport, Capdu* built, std::uint16_t* container_id) {
  std::unique_ptr<Capdu> capdu(built);
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  if (length < kContainerIdAnswerSize || length > kContainerIdAnswerSize) return kOpBadLength;
  *container_id = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  return kOpDone;
}

int Exchange(CdeviceBase* transport, Capdu* built) {
  std::unique_ptr<Capdu> capdu(built);
  return ExchangeCommand(transport, capdu.get());
}

}  // namespace

namespace cmd {

Capdu* CreateContainer(std::uint16_t app_id, const char* name) {
  return Build(APDU_EXT_CASE4, 0x40, 0, "CreateContainer", AppAndName(app_id, name), kContainerIdAnswerSize);
}

Capdu* OpenContainer(std::uint16_t app_id, const char* name) {
  return Build(APDU_EXT_CASE4, 0x42, 0, "OpenContainer", AppAndName(app_id, name), kContainerIdAnswerSize);
}

Capdu* CloseContainer(std::uint16_t app_id, std::uint16_t container_id) {
  return Build(APDU_EXT_CASE3, 0x44, 0, "CloseContainer", AppAndContainer(app_id, container_id), 0);
}

Capdu* EnumContainers(std::uint16_t app_id) {
  return Build(APDU_EXT_CASE4, 0x46, 0, "EnumContainers", AppAndName(app_id, nullptr), 0);
}

Capdu* DeleteContainer(std::uint16_t app_id, const char* name) {
  return Build(APDU_EXT_CASE3, 0x48, 0, "DeleteContainer", AppAndName(app_id, name), 0);
}

Capdu* GetContainerInfo(std::uint16_t app_id, const char* name) {
  return Build(APDU_EXT_CASE4, 0x4A, 0, "GetContainerInfo", AppAndName(app_id, name), kContainerInfoAnswerSize);
}

Capdu* ImportCertificate(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t kind, std::uint32_t length) {
  CommandData data = AppAndContainer(app_id, container_id);
  data.push_back(kind);
  AppendBe32(&data, length);
  return Build(APDU_EXT_CASE3, 0x4C, 0, "ImportCertificate", data, 0);
}

Capdu* ExportCertificate(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t kind) {
  return Build(APDU_EXT_CASE4, 0x4E, kind, "ExportCertificate", AppAndContainer(app_id, container_id), 0);
}

}  // namespace cmd

int CreateContainerByName(CdeviceBase* transport, std::uint16_t app_id, const char* name,
                          std::uint16_t* container_id) {
  return ContainerIdCommand(transport, cmd::CreateContainer(app_id, name), container_id);
}

int OpenContainerByName(CdeviceBase* transport, std::uint16_t app_id, const char* name, std::uint16_t* container_id) {
  return ContainerIdCommand(transport, cmd::OpenContainer(app_id, name), container_id);
}

int CloseContainerById(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id) {
  return Exchange(transport, cmd::CloseContainer(app_id, container_id));
}

int ListContainersPiece(CdeviceBase* transport, std::uint16_t app_id, std::uint8_t* buffer, std::int32_t* capacity) {
  std::unique_ptr<Capdu> capdu(cmd::EnumContainers(app_id));
  return ReadPiece(transport, capdu.get(), 0, buffer, capacity);
}

int DeleteContainerByName(CdeviceBase* transport, std::uint16_t app_id, const char* name) {
  return Exchange(transport, cmd::DeleteContainer(app_id, name));
}

int ReadContainerInfo(CdeviceBase* transport, std::uint16_t app_id, const char* name, ContainerInfo* info) {
  std::unique_ptr<Capdu> capdu(cmd::GetContainerInfo(app_id, name));
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  if (length < 1 || length > kContainerInfoAnswerSize) return kOpBadLength;
  std::uint8_t answer[kContainerInfoAnswerSize] = {};
  std::memcpy(answer, data, static_cast<std::size_t>(length));
  info->type = answer[0];
  info->first = LoadBe32(answer + 1);
  info->second = LoadBe32(answer + 5);
  info->third = answer[9];
  info->fourth = answer[10];
  return kOpDone;
}

int ImportCertificateChain(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                           std::uint8_t kind, const std::uint8_t* certificate, std::int32_t length) {
  std::unique_ptr<Capdu> header(
      cmd::ImportCertificate(app_id, container_id, kind, static_cast<std::uint32_t>(length)));
  return TransmitChained(transport, header.get(), certificate, length);
}

int ExportCertificatePiece(CdeviceBase* transport, bool first, std::uint16_t app_id, std::uint16_t container_id,
                           std::uint8_t kind, std::uint8_t* buffer, std::int32_t* capacity) {
  std::unique_ptr<Capdu> capdu(cmd::ExportCertificate(app_id, container_id, kind));
  return ReadPiece(transport, capdu.get(), first ? kCertificateHeaderSize : 0, buffer, capacity);
}

}  // namespace vel
