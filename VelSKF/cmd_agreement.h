// SM2 key-agreement commands and the token's point and scalar arithmetic. Builders return a new
// Capdu the caller owns; helpers return 0 done, 1 exchange failed, 2 another status word than
// 0x9000, 3 an answer that does not fit its buffer or is shorter than the fields taken from it.
#ifndef VEL_SKF_CMD_AGREEMENT_H
#define VEL_SKF_CMD_AGREEMENT_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"

namespace vel {

// A byte string with its length: IDs and token records.
struct ByteRun {
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
};

// An operand of the arithmetic commands: its record, and whether the caller left it out (then the
// record is zero bytes of its full length).
struct Operand {
  bool absent = false;
  ByteRun record;
};

namespace cmd {
Capdu* GenerateAgreementDataWithECC(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                                    ByteRun id);
Capdu* GenerateAgreementDataAndKeyWithECC(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t alg_id,
                                          ByteRun sponsor_key, ByteRun sponsor_temp_key, ByteRun sponsor_id,
                                          ByteRun own_id);
Capdu* GenerateKeyWithECC(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t agreement,
                          ByteRun peer_key, ByteRun peer_temp_key, ByteRun id);
Capdu* ECCMultAdd(std::uint32_t app_id, std::uint32_t container_id, std::uint32_t operation, const Operand& scalar,
                  const Operand& point1, const Operand& point2);
// The flag of the second operand is not sent: that operand is always present.
Capdu* ECCModMultAdd(std::uint32_t app_id, std::uint32_t container_id, const Operand& scalar1,
                     const Operand& scalar2, const Operand& scalar3);
}  // namespace cmd

// Exchanges `built` (freed on every path); every answer byte but the last four goes to `output`
// (`*length`: capacity in, length out) and the last four, big-endian, to `value`.
int ExchangeWithTrailingValue(CdeviceBase* transport, Capdu* built, std::uint8_t* output, std::int32_t* length,
                              std::uint32_t* value);
// Exchanges `built` and takes the 32-bit big-endian value of its first four answer bytes.
int ExchangeForLeadingValue(CdeviceBase* transport, Capdu* built, std::uint32_t* value);

}  // namespace vel

#endif  // VEL_SKF_CMD_AGREEMENT_H
