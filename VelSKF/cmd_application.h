// Application commands: list, open and close the applications of a token. Builders return a new
// Capdu the caller owns; helpers return 0, 1, 2 or 3 as the device-level helpers do.
#ifndef VEL_SKF_CMD_APPLICATION_H
#define VEL_SKF_CMD_APPLICATION_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"

namespace vel {

constexpr std::int32_t kOpenApplicationAnswerSize = 10;

namespace cmd {
Capdu* EnumApplication();
Capdu* OpenApplication(const char* name);
Capdu* CloseApplication(std::uint16_t app_id);
}  // namespace cmd

// One piece of the application list into `buffer`: `*capacity` is the room on entry and the
// piece's length on return. The continuation status 0x6A9E counts as success (the caller asks
// again); a piece larger than the room gives 3.
int ListApplicationsPiece(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t* capacity);
// Opens an application by name; its answer (at most 10 bytes) is copied to `answer` (10 bytes,
// zero-filled first).
int OpenApplicationByName(CdeviceBase* transport, const char* name, std::uint8_t answer[kOpenApplicationAnswerSize]);
int CloseApplicationById(CdeviceBase* transport, std::uint16_t app_id);

}  // namespace vel

#endif  // VEL_SKF_CMD_APPLICATION_H
