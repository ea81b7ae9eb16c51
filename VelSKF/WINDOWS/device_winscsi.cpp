// Channel I/O on Windows: the vendor SCSI command goes through IOCTL_SCSI_PASS_THROUGH_DIRECT on
// the token's disk or CD-ROM interface; on a serial port that call fails and the channel above
// uses plain WriteFile/ReadFile on the same handle instead.
#include <windows.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "platform.h"

namespace vel {
namespace platform {

namespace {

static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x4D014, "pass-through control code");

constexpr DWORD kPendingWaitMs = 10;         // how long a pending request may take
constexpr ULONG kDeviceTimeoutSeconds = 10;  // the port driver's own time-out
constexpr UCHAR kCdbLength = 10;
constexpr UCHAR kSenseLength = 32;
constexpr UCHAR kTargetId = 1;
constexpr DWORD kSerialQueueSize = 1024;
constexpr DWORD kSerialBaud = 115200;

// The pass-through request and its sense buffer, used as input and output of one call.
struct PassThroughRequest {
  SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG filler;  // aligns the sense data
  UCHAR sense[kSenseLength];
};
#ifndef _WIN64
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "32-bit request header");
static_assert(offsetof(PassThroughRequest, sense) == 48, "sense data offset");
static_assert(sizeof(PassThroughRequest) == 80, "request size");
#endif

// Best effort: a disk or CD-ROM handle refuses all of this, a serial port takes it.
void ConfigureSerial(HANDLE handle) {
  SetupComm(handle, kSerialQueueSize, kSerialQueueSize);

  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;  // with zero totals: a read returns what is buffered
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 1;
  timeouts.WriteTotalTimeoutConstant = 1;
  SetCommTimeouts(handle, &timeouts);

  DCB dcb = {};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(handle, &dcb)) return;
  dcb.BaudRate = kSerialBaud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  SetCommState(handle, &dcb);
}

class device_winscsi final : public port_io {
 public:
  device_winscsi() { std::memset(&overlapped_, 0, sizeof(overlapped_)); }
  ~device_winscsi() override { Close(); }
  device_winscsi(const device_winscsi&) = delete;
  device_winscsi& operator=(const device_winscsi&) = delete;

  // 0, or the system's error code.
  int Open(const char* path) {
    Close();
    overlapped_.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // auto-reset, not signalled
    if (overlapped_.hEvent == nullptr) return LastError();
    handle_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      const int error = LastError();
      Close();
      return error;
    }
    ConfigureSerial(handle_);
    return 0;
  }

  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (overlapped_.hEvent != nullptr) CloseHandle(overlapped_.hEvent);
    overlapped_.hEvent = nullptr;
  }

  int PassThrough(const std::uint8_t cdb[10], DataDirection direction, std::uint8_t* buffer,
                  std::uint32_t length, std::uint32_t* transferred) override {
    if (handle_ == INVALID_HANDLE_VALUE || cdb == nullptr) return kPassThroughRejected;

    PassThroughRequest request;
    std::memset(&request, 0, sizeof(request));
    request.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    request.sptd.PathId = 0;
    request.sptd.TargetId = kTargetId;
    request.sptd.Lun = 0;
    request.sptd.CdbLength = kCdbLength;
    request.sptd.SenseInfoLength = kSenseLength;
    request.sptd.DataIn = direction == DataDirection::kIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    request.sptd.DataTransferLength = length;  // always the caller's buffer size
    request.sptd.TimeOutValue = kDeviceTimeoutSeconds;
    request.sptd.DataBuffer = buffer;
    request.sptd.SenseInfoOffset = offsetof(PassThroughRequest, sense);
    std::memcpy(request.sptd.Cdb, cdb, kCdbLength);

    overlapped_.Internal = 0;
    overlapped_.InternalHigh = 0;

    DWORD returned = 0;
    if (!DeviceIoControl(handle_, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof(request), &request,
                         sizeof(request), &returned, &overlapped_)) {
      if (GetLastError() != ERROR_IO_PENDING) return kPassThroughRejected;
      const DWORD waited = WaitForSingleObject(overlapped_.hEvent, kPendingWaitMs);
      if (waited != WAIT_OBJECT_0) {
        CancelPending();
        return waited == WAIT_TIMEOUT ? kPassThroughTimeout : kPassThroughWaitFailed;
      }
      if (!GetOverlappedResult(handle_, &overlapped_, &returned, FALSE)) return kPassThroughRejected;
    }

    if (request.sptd.ScsiStatus != 0) return kPassThroughScsiStatus;
    if (returned == 0) return kPassThroughNoData;
    if (transferred != nullptr) {
      // The driver reports what it moved; never more than the buffer we gave it.
      const ULONG moved = request.sptd.DataTransferLength;
      *transferred = moved < length ? moved : length;
    }
    return kPassThroughOk;
  }

  bool Write(const std::uint8_t* data, std::uint32_t length) override {
    if (handle_ == INVALID_HANDLE_VALUE || (data == nullptr && length != 0)) return false;
    std::uint32_t done = 0;
    while (done < length) {
      DWORD written = 0;
      if (!WriteFile(handle_, data + done, length - done, &written, nullptr) || written == 0) return false;
      done += written;
    }
    return true;
  }

  bool Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* received) override {
    if (received != nullptr) *received = 0;
    if (handle_ == INVALID_HANDLE_VALUE || received == nullptr || (buffer == nullptr && capacity != 0)) {
      return false;
    }
    if (capacity == 0) return true;
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, capacity, &got, nullptr)) return false;
    *received = got < capacity ? got : capacity;
    return true;
  }

 private:
  static int LastError() {
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : -1;
  }

  // Cancels a request that is still pending and waits until the system has let go of the
  // request and the data buffer, which live on the caller's stack.
  void CancelPending() {
    CancelIo(handle_);
    DWORD ignored = 0;
    GetOverlappedResult(handle_, &overlapped_, &ignored, TRUE);
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_;
};

}  // namespace

int OpenPort(const char* path, std::unique_ptr<port_io>* out) {
  if (path == nullptr || out == nullptr) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<device_winscsi> port(new device_winscsi());
  const int error = port->Open(path);
  if (error != 0) return error;
  *out = std::move(port);
  return 0;
}

}  // namespace platform
}  // namespace vel
