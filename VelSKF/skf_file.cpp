// The file functions of an application: create, delete, list, describe, read and write. File
// data moves in commands of at most 192 bytes at 16-bit offsets.
#include <cstring>
#include <vector>

#include "access_rights.h"
#include "device_access.h"
#include "cmd_device.h"
#include "cmd_file.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "skf_lists.h"
#include "status_map.h"

using namespace vel;

namespace {

// CreateFile rejects a size of 65536 or more, and WriteFile rejects any write whose end reaches
// 65536. A file therefore holds at most 65535 bytes, and its last byte sits at offset 65534, which
// fits in 16 bits.
constexpr ULONG kFileSizeLimit = 65536;  // file sizes stay below this
// The largest value a 16-bit offset field can carry. ReadFile sends no piece once its running
// offset passes this value.
constexpr ULONG kLargestOffset = 0xFFFF;

// A file name that fits the record and the commands: 1 to 31 bytes.
bool ValidFileName(const char* name) {
  if (name == nullptr) return false;
  // A length equal to kFileNameLimit means no terminator was found within the limit, so the name
  // is too long and is rejected.
  const std::size_t length = BoundedLength(name, kFileNameLimit);
  return length > 0 && length < kFileNameLimit;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                            ULONG ulWriteRights) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || szFileName == nullptr || szFileName[0] == '\0') return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    // Null and empty names were already rejected above with SAR_INVALIDPARAMERR, so only an
    // overlong name reaches this check and gets SAR_NAMELENERR.
    if (!ValidFileName(szFileName)) return SAR_NAMELENERR;
    if (ulFileSize >= kFileSizeLimit) return SAR_INDATALENERR;
    // Both rights are checked before any command is sent, so a bad right leaves nothing created on
    // the token.
    if (!AcceptedAccessRights(ulReadRights) || !AcceptedAccessRights(ulWriteRights)) return SAR_INVALIDPARAMERR;
    std::uint8_t record[kFileRecordSize];
    BuildFileRecord(szFileName, ulFileSize, ulReadRights, ulWriteRights, record);
    if (CreateFileWithRecord(device->transport, application->appId16, record) != kOpDone) return LastStatusResult();
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    // Unlike CreateFile, an overlong name here gives SAR_INVALIDPARAMERR, not SAR_NAMELENERR.
    if (hApplication == nullptr || !ValidFileName(szFileName)) return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    if (DeleteFileByName(device->transport, application->appId16, szFileName) != kOpDone) return LastStatusResult();
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || pulSize == nullptr) return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    // One command: the file list is never continued.
    std::vector<std::uint8_t> list(static_cast<std::size_t>(kRespBufSize));
    std::int32_t length = kRespBufSize;
    if (ListFiles(device->transport, application->appId16, list.data(), &length) != kOpDone)
      return LastStatusResult();
    // The buffer is cut to the length the token answered, so CopyOut sees only the bytes actually
    // returned.
    list.resize(static_cast<std::size_t>(length));
    return CopyOut(list, szFileList, pulSize);
  });
}

ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || !ValidFileName(szFileName)) return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    FileInfo info{};
    if (ReadFileInfo(device->transport, application->appId16, szFileName, &info) != kOpDone)
      return LastStatusResult();
    // With a null pFileInfo the lookup still runs, so the call only reports whether the file
    // exists.
    if (pFileInfo != nullptr) {
      // The field is zero-filled first, so the bytes after the name stay zero. The name returned
      // is the caller's, not one read from the token.
      std::memset(pFileInfo->FileName, 0, sizeof(pFileInfo->FileName));
      std::memcpy(pFileInfo->FileName, szFileName, std::strlen(szFileName));
      pFileInfo->FileSize = info.size;
      pFileInfo->ReadRights = info.readRights;
      pFileInfo->WriteRights = info.writeRights;
    }
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
                          ULONG* pulOutLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || !ValidFileName(szFileName) || pulOutLen == nullptr) return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    // This check runs before the null check on pbOutData, so a caller whose *pulOutLen is below
    // ulSize gets the needed size back in *pulOutLen.
    if (*pulOutLen < ulSize) {
      *pulOutLen = ulSize;
      return SAR_BUFFER_TOO_SMALL;
    }
    if (pbOutData == nullptr && ulSize > 0) return SAR_INVALIDPARAMERR;
    // Offsets travel in 16 bits: nothing of a file lies beyond 0xFFFF.
    if (ulOffset > kLargestOffset) return SAR_INVALIDPARAMERR;

    ULONG remaining = ulSize;
    ULONG offset = ulOffset;
    BYTE* position = pbOutData;
    // Starts true so that the tail read below still happens when no full piece was read, for
    // example when ulSize is smaller than one piece.
    bool last_was_full = true;
    // Asks for `asked` bytes at the current offset. The token may answer fewer bytes, and all
    // three cursors advance by the count it gave. A short answer marks the end of the file.
    const auto read = [&](ULONG asked) -> int {
      auto length = static_cast<std::uint16_t>(asked);
      const int result = ReadFilePiece(device->transport, application->appId16, szFileName,
                                       static_cast<std::uint16_t>(offset), &length, position);
      if (result != kOpDone) return result;
      remaining -= length;
      position += length;
      offset += length;
      last_was_full = length == asked;
      return kOpDone;
    };
    // With 192-byte pieces, ulSize 500 at offset 0 reads 192 and then 192, which leaves 116 for
    // the tail read.
    while (remaining >= static_cast<ULONG>(kMaxApduData) && offset <= kLargestOffset) {
      if (read(kMaxApduData) != kOpDone) return LastStatusResult();
      if (!last_was_full) break;  // end of file
    }
    // The tail is read only if the last piece came back full, since a short piece means there is
    // nothing more to read.
    if (remaining > 0 && remaining < static_cast<ULONG>(kMaxApduData) && last_was_full && offset <= kLargestOffset) {
      if (read(remaining) != kOpDone) return LastStatusResult();
    }
    *pulOutLen = static_cast<ULONG>(position - pbOutData);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || !ValidFileName(szFileName)) return SAR_INVALIDPARAMERR;
    if (pbData == nullptr && ulSize > 0) return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDHANDLEERR;
    // Every piece's offset must fit its 16 bits: no file reaches past 65535 bytes.
    if (static_cast<std::uint64_t>(ulOffset) + ulSize >= kFileSizeLimit) return SAR_INDATALENERR;
    ULONG done = 0;
    while (done < ulSize) {
      // Each piece is the smaller of what remains and kMaxApduData. Because of the check above,
      // ulOffset + done never exceeds 65534, so the 16-bit casts do not truncate.
      const ULONG piece = ulSize - done < static_cast<ULONG>(kMaxApduData) ? ulSize - done : kMaxApduData;
      if (WriteFilePiece(device->transport, application->appId16, szFileName,
                         static_cast<std::uint16_t>(ulOffset + done), pbData + done,
                         static_cast<std::uint16_t>(piece)) != kOpDone)
        return LastStatusResult();
      done += piece;
    }
    return SAR_OK;
  });
}

}  // extern "C"
