// Application commands: create, list, open, close and delete the applications of a token.
// Builders return a new Capdu the caller owns; helpers return 0, 1, 2 or 3 as the device-level
// helpers do. Also the one reader of list and certificate pieces that every family shares.
#ifndef VEL_SKF_CMD_APPLICATION_H
#define VEL_SKF_CMD_APPLICATION_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"

namespace vel {

constexpr std::int32_t kOpenApplicationAnswerSize = 10;
constexpr std::int32_t kApplicationRecordSize = 80;

// The 80-byte record of "CreateApplication": name (at most 32 bytes), administrator PIN (at
// most 16), its retry count, user PIN (at most 16), its retry count, create-file rights; the
// numbers big-endian, everything else zero.
void BuildApplicationRecord(const char* name, const char* admin_pin, std::uint32_t admin_retries,
                            const char* user_pin, std::uint32_t user_retries, std::uint32_t create_file_rights,
                            std::uint8_t record[kApplicationRecordSize]);

namespace cmd {
Capdu* CreateApplication(const std::uint8_t* record, std::int32_t length);
Capdu* EnumApplication();
Capdu* DeleteApplication(const char* name);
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
int CreateApplicationWithRecord(CdeviceBase* transport, const std::uint8_t record[kApplicationRecordSize]);
int DeleteApplicationByName(CdeviceBase* transport, const char* name);

// Exchanges `capdu` (owned by the caller) whose answer is one piece of a list or certificate.
// 0x9000 and the continuation 0x6A9E both count as success; the piece, without its first `skip`
// bytes, goes to `buffer`, `*capacity` being the room on entry and the length on return. A piece
// larger than the room gives 3 with its length stored; one shorter than `skip` gives 3.
int ReadPiece(CdeviceBase* transport, Capdu* capdu, std::int32_t skip, std::uint8_t* buffer,
              std::int32_t* capacity);

}  // namespace vel

#endif  // VEL_SKF_CMD_APPLICATION_H
