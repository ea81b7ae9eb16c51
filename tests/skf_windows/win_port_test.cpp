// Opening device paths with the Win32 channel I/O, without a token: errors of the open, and the
// pass-through refused by a handle that is not a SCSI device.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform.h"

namespace {

using namespace vel::platform;

const std::uint8_t kFetchFrameCdb[10] = {0xFE, 0x02, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F'};

TEST(WinPort, OpenReportsTheSystemError) {
  std::unique_ptr<port_io> port;
  EXPECT_EQ(OpenPort("\\\\.\\COM77", &port), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(OpenPort("C:\\no\\such\\folder\\device", &port), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(OpenPort(nullptr, &port), ERROR_INVALID_PARAMETER);
}

TEST(WinPort, PlainFileRefusesThePassThroughButTakesWritesAndReads) {
  char folder[MAX_PATH] = {};
  char file[MAX_PATH] = {};
  ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
  ASSERT_NE(GetTempFileNameA(folder, "vel", 0, file), 0u);

  {
    std::unique_ptr<port_io> port;
    ASSERT_EQ(OpenPort(file, &port), 0);
    ASSERT_NE(port, nullptr);

    std::uint8_t buffer[64];
    std::memset(buffer, 0xEE, sizeof(buffer));
    std::uint32_t moved = 12345;
    const int result = port->PassThrough(kFetchFrameCdb, DataDirection::kIn, buffer, sizeof(buffer), &moved);
    EXPECT_EQ(result, kPassThroughRejected);
    EXPECT_EQ(moved, 12345u);

    const std::uint8_t command[7] = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(port->Write(command, sizeof(command)));
    std::uint32_t received = 99;
    EXPECT_TRUE(port->Read(buffer, sizeof(buffer), &received));  // at the end of the file: nothing
    EXPECT_EQ(received, 0u);
  }

  HANDLE handle = CreateFileA(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);  // the port let go of the file
  std::uint8_t written[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(handle, written, sizeof(written), &got, nullptr));
  CloseHandle(handle);
  DeleteFileA(file);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(written), got), std::string("\x80\x04\0\0\0\0\0", 7));
}

}  // namespace
