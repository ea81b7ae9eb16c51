// File commands of an application: create, delete, list, describe, read and write. Builders
// return a new Capdu the caller owns; helpers return 0 (done), 1 (exchange failed), 2 (other
// status word) or 3 (the answer is shorter than needed or longer than the room given; nothing is
// copied then).
#ifndef VEL_SKF_CMD_FILE_H
#define VEL_SKF_CMD_FILE_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"

namespace vel {

constexpr std::int32_t kFileRecordSize = 44;
constexpr std::int32_t kFileInfoAnswerSize = 12;
constexpr std::size_t kFileNameLimit = 32;  // file names are shorter than this

// The 44-byte record of "CreateFile": the name NUL-padded in bytes 0 to 31, then size, read
// rights and write rights, big-endian. The caller guarantees a name shorter than 32 bytes.
void BuildFileRecord(const char* name, std::uint32_t size, std::uint32_t read_rights, std::uint32_t write_rights,
                     std::uint8_t record[kFileRecordSize]);

namespace cmd {
Capdu* CreateFile(std::uint16_t app_id, const std::uint8_t* record, std::int32_t length);
Capdu* DeleteFile(std::uint16_t app_id, const char* name);
Capdu* EnumFiles(std::uint16_t app_id);
Capdu* GetFileInfo(std::uint16_t app_id, const char* name);
Capdu* ReadFile(std::uint16_t app_id, std::uint16_t offset, std::uint16_t length, const char* name);
Capdu* WriteFile(std::uint16_t app_id, std::uint16_t offset, const char* name, const std::uint8_t* data,
                 std::uint16_t length);
}  // namespace cmd

struct FileInfo {
  std::uint32_t size;
  std::uint32_t readRights;
  std::uint32_t writeRights;
};

int CreateFileWithRecord(CdeviceBase* transport, std::uint16_t app_id, const std::uint8_t record[kFileRecordSize]);
int DeleteFileByName(CdeviceBase* transport, std::uint16_t app_id, const char* name);
// The file list in one answer (a continuation status counts as success); `*capacity` is the room
// on entry and the list's length on return.
int ListFiles(CdeviceBase* transport, std::uint16_t app_id, std::uint8_t* buffer, std::int32_t* capacity);
int ReadFileInfo(CdeviceBase* transport, std::uint16_t app_id, const char* name, FileInfo* info);
// Reads up to `*length` bytes at `offset` into `out`; `*length` becomes the count the token gave.
// An answer longer than asked gives 3 and copies nothing.
int ReadFilePiece(CdeviceBase* transport, std::uint16_t app_id, const char* name, std::uint16_t offset,
                  std::uint16_t* length, std::uint8_t* out);
int WriteFilePiece(CdeviceBase* transport, std::uint16_t app_id, const char* name, std::uint16_t offset,
                   const std::uint8_t* data, std::uint16_t length);

}  // namespace vel

#endif  // VEL_SKF_CMD_FILE_H
