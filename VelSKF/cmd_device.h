// Device-level token commands: builders (each returns a new Capdu the caller owns) and the
// helpers that exchange them (0 done, 1 exchange failed, 2 other status word, 3 answer does not
// fit the caller's buffer or is too short).
#ifndef VEL_SKF_CMD_DEVICE_H
#define VEL_SKF_CMD_DEVICE_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"

namespace vel {

constexpr std::int32_t kDevInfoRecordSize = 288;
constexpr std::int32_t kDevInfoSerialOffset = 164;
constexpr std::int32_t kDevInfoSerialSize = 32;
constexpr std::int32_t kMaxRandomPerCommand = 1024;

// Operation-wrapper results.
enum OperationResult : int { kOpDone = 0, kOpExchangeFailed = 1, kOpStatus = 2, kOpBadLength = 3 };

namespace cmd {
Capdu* GenRandom(std::int32_t n);
Capdu* GetDevInfo();
}  // namespace cmd

// Fills `buffer` with `n` (1 to 1024) random bytes from the token.
int GetRandom(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t n);
// Reads the device information record into `buffer` (`size` bytes, normally 288); the answer's
// length is written to `length` when given.
int GetDeviceInfo(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t size, std::int32_t* length);

}  // namespace vel

#endif  // VEL_SKF_CMD_DEVICE_H
