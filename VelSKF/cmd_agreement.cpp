/*
 * Builds the SM2 agreement and ECC arithmetic commands and unpacks their answers. Each builder
 * lays its fields into a CommandData with small helpers (raw bytes, length-prefixed bytes, or
 * zero-filled records for absent operands) and hands it to NewCommand. NewCommand wraps that data
 * in an extended case-4 command with class 0x80 and zero P1 and P2. The exchange helpers take
 * ownership of a built command, run it through ExchangeCommand and split the answer into a byte
 * payload and a 32-bit big-endian value.
 */
#include "cmd_agreement.h"

#include <cstring>
#include <memory>

#include "cmd_device.h"
#include "command_data.h"

namespace vel {

namespace {

CommandData& Run(CommandData& data, ByteRun run) { return data.Raw(run.data, run.length); }

// A variable-length run such as an ID goes out as a 32-bit length written with U32, then that many
// bytes.
CommandData& WithLength(CommandData& data, ByteRun run) { return Run(data.U32(run.length), run); }

// An absent operand still takes record.length bytes, all zero, so the layout of the data does not
// depend on which operands are present.
CommandData& Record(CommandData& data, const Operand& operand) {
  return operand.absent ? data.Zeros(operand.record.length) : Run(data, operand.record);
}

// Reads four bytes, most significant first: 00 00 01 02 gives 0x102 (258).
std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

Capdu* NewCommand(std::uint8_t ins, const char* name, const CommandData& data) {
  auto* capdu = new Capdu(APDU_EXT_CASE4, 0x80, ins, 0x00, 0x00, name);
  data.SetOn(capdu);
  return capdu;
}

}  // namespace

namespace cmd {

Capdu* GenerateAgreementDataWithECC(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                                    ByteRun id) {
  CommandData data;
  WithLength(data.U16(app_id).U16(container_id).U32(alg_id), id);
  return NewCommand(0x82, "GenerateAgreementDataWithECC", data);
}

Capdu* GenerateAgreementDataAndKeyWithECC(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                                          ByteRun sponsor_key, ByteRun sponsor_temp_key, ByteRun sponsor_id,
                                          ByteRun own_id) {
  CommandData data;
  data.U16(app_id).U16(container_id).U32(alg_id);
  Run(data, sponsor_key);
  Run(data, sponsor_temp_key);
  WithLength(data, sponsor_id);
  WithLength(data, own_id);
  return NewCommand(0x84, "GenerateAgreementDataAndKeyWithECC", data);
}

Capdu* GenerateKeyWithECC(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t agreement,
                          ByteRun peer_key, ByteRun peer_temp_key, ByteRun id) {
  CommandData data;
  data.U16(app_id).U16(container_id).U32(agreement);
  Run(data, peer_key);
  Run(data, peer_temp_key);
  WithLength(data, id);
  return NewCommand(0x86, "GenerateKeyWithECC", data);
}

Capdu* ECCMultAdd(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t operation, const Operand& scalar,
                  const Operand& point1, const Operand& point2) {
  CommandData data;
  data.U16(app_id).U16(container_id).U16(operation);
  // One flag per operand, 1 when absent and 0 when present, in the same order as the records that
  // follow.
  data.U16(scalar.absent ? 1 : 0).U16(point1.absent ? 1 : 0).U16(point2.absent ? 1 : 0);
  Record(data, scalar);
  Record(data, point1);
  Record(data, point2);
  return NewCommand(0xD1, "ECCMultAdd", data);
}

Capdu* ECCModMultAdd(std::uint32_t app_id, std::uint32_t container_id, const Operand& scalar1,
                     const Operand& scalar2, const Operand& scalar3) {
  CommandData data;
  // Only the first and third operands get a flag; scalar2 is always written as its record.
  data.U16(app_id).U16(container_id).U16(scalar1.absent ? 1 : 0).U16(scalar3.absent ? 1 : 0);
  Record(data, scalar1);
  Record(data, scalar2);
  Record(data, scalar3);
  return NewCommand(0xD2, "ECCModMultAdd", data);
}

}  // namespace cmd

int ExchangeWithTrailingValue(CdeviceBase* transport, Capdu* built, std::uint8_t* output, std::int32_t* length,
                              std::uint32_t* value) {
  // Taking ownership before the exchange frees the command on each return below.
  std::unique_ptr<Capdu> capdu(built);
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t answer_length = 0;
  const std::uint8_t* answer = capdu->ResponseData(&answer_length);
  // The answer must hold at least the four value bytes, and the rest must fit the capacity. A
  // 36-byte answer with capacity 32 copies 32 bytes and takes the value from bytes 32 to 35. With
  // capacity 31 it returns 3 and leaves *length, output and value unchanged.
  if (answer == nullptr || answer_length < 4 || answer_length - 4 > *length) return kOpBadLength;
  const std::int32_t head = answer_length - 4;
  if (head > 0) std::memcpy(output, answer, static_cast<std::size_t>(head));
  *length = head;
  *value = Be32(answer + head);
  return kOpDone;
}

int ExchangeForLeadingValue(CdeviceBase* transport, Capdu* built, std::uint32_t* value) {
  std::unique_ptr<Capdu> capdu(built);
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t answer_length = 0;
  const std::uint8_t* answer = capdu->ResponseData(&answer_length);
  // Bytes after the first four are ignored.
  if (answer == nullptr || answer_length < 4) return kOpBadLength;
  *value = Be32(answer);
  return kOpDone;
}

}  // namespace vel
