// A file written and read back whole through the exported functions: SKF_WriteFile and
// SKF_ReadFile of the largest file (65535 bytes, 342 commands each way). Run it under the
// software token, on a token with room for the file:
//   softtoken init --store DIR --serial BENCH --total-space 1048576
//   softtoken run --store DIR -- file_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "skf.h"

namespace {

// Uses the steady clock, so changes to the wall clock do not distort the timings.
double Millis(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the check below rejects.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  char list[1024];
  ULONG size = sizeof(list);
  DEVHANDLE device = nullptr;
  HAPPLICATION app = nullptr;
  char app_name[] = "VelApp";
  char pin[] = "12345678";
  char file[] = "bench-file";
  ULONG retries = 0;
  // The calls short-circuit, so each one runs only if the one before it succeeded. size is in/out,
  // and a returned size below 2 leaves no device name, so the first name in list is the one
  // connected.
  if (rounds <= 0 || SKF_EnumDev(TRUE, list, &size) != SAR_OK || size < 2 || SKF_ConnectDev(list, &device) != SAR_OK ||
      SKF_OpenApplication(device, app_name, &app) != SAR_OK || SKF_VerifyPIN(app, USER_TYPE, pin, &retries) != SAR_OK) {
    std::fprintf(stderr, "usage: file_bench [ROUNDS>0] under `softtoken run` (token with application VelApp)\n");
    return 1;
  }
  constexpr ULONG kSize = 65535;
  // Deleting first means a file left from a previous run cannot make the create fail; the result
  // is ignored.
  SKF_DeleteFile(app, file);
  ULONG result = SKF_CreateFile(app, file, kSize, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT);
  if (result != SAR_OK) {
    std::fprintf(stderr, "SKF_CreateFile: 0x%08lX (room for %lu bytes needed)\n", static_cast<unsigned long>(result),
                 static_cast<unsigned long>(kSize));
    return 1;
  }
  std::vector<BYTE> data(kSize), back(kSize);
  // The pattern i*31+7 is truncated to a byte, so i=1 gives 38 and i=9 gives 286, which becomes
  // 30. Because the bytes vary, data written in the wrong place shows up in the comparison.
  for (ULONG i = 0; i < kSize; ++i) data[i] = static_cast<BYTE>(i * 31 + 7);
  std::vector<double> writes, reads;
  // Each call is timed before its result is checked, and any failure ends the run at once.
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    result = SKF_WriteFile(app, file, 0, data.data(), kSize);
    writes.push_back(Millis(start));
    if (result != SAR_OK) {
      std::fprintf(stderr, "SKF_WriteFile: 0x%08lX\n", static_cast<unsigned long>(result));
      return 1;
    }
    // length goes in as the capacity and comes back as the number of bytes read.
    ULONG length = kSize;
    start = std::chrono::steady_clock::now();
    result = SKF_ReadFile(app, file, 0, kSize, back.data(), &length);
    reads.push_back(Millis(start));
    if (result != SAR_OK || length != kSize || back != data) {
      std::fprintf(stderr, "SKF_ReadFile: 0x%08lX, %lu bytes, %s\n", static_cast<unsigned long>(result),
                   static_cast<unsigned long>(length), back == data ? "equal" : "different");
      return 1;
    }
  }
  SKF_DeleteFile(app, file);
  SKF_DisConnectDev(device);
  std::sort(writes.begin(), writes.end());
  std::sort(reads.begin(), reads.end());
  // The file moves 192 bytes per command, rounded up: (65535+191)/192 = 342.
  const int pieces = (kSize + 191) / 192;
  std::printf("%lu-byte file, %d rounds, %d commands each way\n", static_cast<unsigned long>(kSize), rounds, pieces);
  // The median is the middle element of the sorted timings, the upper one of the two middle values
  // for an even count; for 3 rounds it is index 1.
  std::printf("SKF_WriteFile: median %.0f ms (%.2f ms per command)\n", writes[writes.size() / 2],
              writes[writes.size() / 2] / pieces);
  std::printf("SKF_ReadFile:  median %.0f ms (%.2f ms per command)\n", reads[reads.size() / 2],
              reads[reads.size() / 2] / pieces);
  std::printf("round trip:    median %.0f ms\n", writes[writes.size() / 2] + reads[reads.size() / 2]);
  return 0;
}
