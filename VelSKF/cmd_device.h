// Device-level token commands: random numbers, device information and label, the file-system
// cursor, device authentication and the PIN commands. Builders (each returns a new Capdu the
// caller owns) and the helpers that exchange them (0 done, 1 exchange failed, 2 other status
// word, 3 answer does not fit the caller's buffer or is too short).
#ifndef VEL_SKF_CMD_DEVICE_H
#define VEL_SKF_CMD_DEVICE_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"
#include "pin_crypto.h"

namespace vel {

constexpr std::int32_t kDevInfoRecordSize = 288;
constexpr std::int32_t kDevInfoSerialOffset = 164;
constexpr std::int32_t kDevInfoSerialSize = 32;
constexpr std::int32_t kMaxRandomPerCommand = 1024;
constexpr std::size_t kDevAuthKeySize = 16;
constexpr std::int32_t kPinInfoSize = 3;

// Operation-wrapper results.
enum OperationResult : int { kOpDone = 0, kOpExchangeFailed = 1, kOpStatus = 2, kOpBadLength = 3 };

// PIN types.
constexpr std::uint8_t kAdminPin = 0;
constexpr std::uint8_t kUserPin = 1;

namespace cmd {
Capdu* GenRandom(std::int32_t n);
Capdu* SetmFSCursor(std::uint16_t offset);
Capdu* SetLabel(const char* label);
Capdu* GetDevInfo();
Capdu* DevAuth(const std::uint8_t* data, std::int32_t length);
Capdu* ChangeDevAuthKey(const std::uint8_t key[kDevAuthKeySize]);
Capdu* GetPinInfo(std::uint8_t pin_type, std::uint16_t app_id);
Capdu* VerifyPin(const std::uint8_t challenge[kChallengeSize], std::uint8_t pin_type, std::uint16_t app_id,
                 const char* pin);
Capdu* ChangePin(const std::uint8_t challenge[kChallengeSize], std::uint8_t pin_type, std::uint16_t app_id,
                 const char* old_pin, const char* new_pin);
Capdu* UnblockPin(const std::uint8_t challenge[kChallengeSize], std::uint16_t app_id, const char* admin_pin,
                  const char* new_user_pin);
Capdu* ClearSecureState(std::uint16_t app_id);
}  // namespace cmd

// Exchanges `capdu` over `transport` with g_lastSW as the status word: 0 on 0x9000, 1 when the
// exchange failed, 2 on any other status word.
int ExchangeCommand(CdeviceBase* transport, Capdu* capdu);

// Fills `buffer` with exactly `n` (1 to 1024) random bytes; any other answer length gives 3.
int GetRandom(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t n);
int SetCursor(CdeviceBase* transport, std::uint16_t offset);
int SetDeviceLabel(CdeviceBase* transport, const char* label);
// Reads the device information record into `buffer` (`size` bytes, normally 288); the answer's
// length is written to `length` when given.
int GetDeviceInfo(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t size, std::int32_t* length);
int AuthenticateDevice(CdeviceBase* transport, int key_number, const std::uint8_t* data, std::int32_t length);
int ReplaceDeviceAuthKey(CdeviceBase* transport, int key_number, const std::uint8_t key[kDevAuthKeySize]);
int ReadPinInfo(CdeviceBase* transport, std::uint8_t pin_type, std::uint16_t app_id, std::uint32_t* max_tries,
                std::uint32_t* remaining_tries, std::uint32_t* default_pin);
int CheckPin(CdeviceBase* transport, const std::uint8_t challenge[kChallengeSize], std::uint8_t pin_type,
             std::uint16_t app_id, const char* pin);
int ReplacePin(CdeviceBase* transport, const std::uint8_t challenge[kChallengeSize], std::uint8_t pin_type,
               std::uint16_t app_id, const char* old_pin, const char* new_pin);
int UnblockUserPin(CdeviceBase* transport, const std::uint8_t challenge[kChallengeSize], std::uint16_t app_id,
                   const char* admin_pin, const char* new_user_pin);
int ClearPinState(CdeviceBase* transport, std::uint16_t app_id);

}  // namespace vel

#endif  // VEL_SKF_CMD_DEVICE_H
