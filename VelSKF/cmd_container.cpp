/*
 * Builds the container and certificate commands and exchanges them. Build wraps each CommandData
 * in a Capdu with class 0x80 and P2 0, and sets the expected length only for case-4 forms. Each
 * helper takes ownership of one command. Create and open return the 2-byte container id, while
 * listing and certificate export go through ReadPiece piece by piece. Certificate import sends a
 * header command, then the certificate through TransmitChained.
 */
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
void AppAndName(CommandData* data, std::uint16_t app_id, const char* name) {
  // A null name contributes no bytes, so the data is just the application id; EnumContainers
  // relies on this.
  data->U16(app_id).Raw(reinterpret_cast<const std::uint8_t*>(name), name != nullptr ? std::strlen(name) : 0);
}

Capdu* Build(ApduType type, std::uint8_t ins, std::uint8_t p1, const char* name, const CommandData& data,
             std::int32_t le) {
  auto* capdu = new Capdu(type, 0x80, ins, p1, 0x00, name);
  data.SetOn(capdu);
  // Case-3 commands ignore le, so the 0 passed for them has no effect.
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
  // The answer must be exactly kContainerIdAnswerSize bytes; the id is read high byte first, so
  // 0x00 0x05 gives 5.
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
  CommandData data;
  AppAndName(&data, app_id, name);
  return Build(APDU_EXT_CASE4, 0x40, 0, "CreateContainer", data, kContainerIdAnswerSize);
}

Capdu* OpenContainer(std::uint16_t app_id, const char* name) {
  CommandData data;
  AppAndName(&data, app_id, name);
  return Build(APDU_EXT_CASE4, 0x42, 0, "OpenContainer", data, kContainerIdAnswerSize);
}

Capdu* CloseContainer(std::uint16_t app_id, std::uint16_t container_id) {
  CommandData data;
  data.U16(app_id).U16(container_id);
  return Build(APDU_EXT_CASE3, 0x44, 0, "CloseContainer", data, 0);
}

Capdu* EnumContainers(std::uint16_t app_id) {
  CommandData data;
  AppAndName(&data, app_id, nullptr);
  return Build(APDU_EXT_CASE4, 0x46, 0, "EnumContainers", data, 0);
}

Capdu* DeleteContainer(std::uint16_t app_id, const char* name) {
  CommandData data;
  AppAndName(&data, app_id, name);
  return Build(APDU_EXT_CASE3, 0x48, 0, "DeleteContainer", data, 0);
}

Capdu* GetContainerInfo(std::uint16_t app_id, const char* name) {
  CommandData data;
  AppAndName(&data, app_id, name);
  return Build(APDU_EXT_CASE4, 0x4A, 0, "GetContainerInfo", data, kContainerInfoAnswerSize);
}

Capdu* ImportCertificate(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t kind, std::uint32_t length) {
  CommandData data;
  // The kind is one raw byte, followed by the certificate's total length; the certificate bytes
  // themselves are not in this command.
  data.U16(app_id).U16(container_id).Raw(&kind, 1).U32(length);
  return Build(APDU_EXT_CASE3, 0x4C, 0, "ImportCertificate", data, 0);
}

Capdu* ExportCertificate(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t kind) {
  CommandData data;
  data.U16(app_id).U16(container_id);
  // Here the kind goes in P1 instead of the data.
  return Build(APDU_EXT_CASE4, 0x4E, kind, "ExportCertificate", data, 0);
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
  // Listing sends the application id alone and hands the answer to ReadPiece with no skip.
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
  // Any length from 1 up to the answer size is accepted. Copying into the zeroed local buffer
  // makes fields past a short answer read as zero: a 5-byte answer fills type and first and leaves
  // second, third and fourth at zero.
  if (length < 1 || length > kContainerInfoAnswerSize) return kOpBadLength;
  std::uint8_t answer[kContainerInfoAnswerSize] = {};
  std::memcpy(answer, data, static_cast<std::size_t>(length));
  info->type = answer[0];
  // first and second are 32-bit values read with LoadBe32 from offsets 1 and 5; third and fourth
  // are single bytes at 9 and 10.
  info->first = LoadBe32(answer + 1);
  info->second = LoadBe32(answer + 5);
  info->third = answer[9];
  info->fourth = answer[10];
  return kOpDone;
}

int ImportCertificateChain(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                           std::uint8_t kind, const std::uint8_t* certificate, std::int32_t length) {
  // The header carries the total length; the unique_ptr keeps ownership here while TransmitChained
  // uses it, and frees it afterwards.
  std::unique_ptr<Capdu> header(
      cmd::ImportCertificate(app_id, container_id, kind, static_cast<std::uint32_t>(length)));
  return TransmitChained(transport, header.get(), certificate, length);
}

int ExportCertificatePiece(CdeviceBase* transport, bool first, std::uint16_t app_id, std::uint16_t container_id,
                           std::uint8_t kind, std::uint8_t* buffer, std::int32_t* capacity) {
  std::unique_ptr<Capdu> capdu(cmd::ExportCertificate(app_id, container_id, kind));
  // Only the first piece drops kCertificateHeaderSize leading bytes; later pieces are copied
  // whole.
  return ReadPiece(transport, capdu.get(), first ? kCertificateHeaderSize : 0, buffer, capacity);
}

}  // namespace vel
