// Channel I/O on Linux: SCSI generic pass-through (SG_IO) on a token's /dev/sgN node, and plain
// non-blocking reads and writes on a serial port configured with termios.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"

namespace vel {
namespace platform {

namespace {

// The SG_IO header takes its time-out in milliseconds, so each pass-through may block up to ten
// seconds.
constexpr unsigned kPassThroughTimeoutMs = 10000;
constexpr unsigned char kSenseSize = 32;
constexpr int kWriteTimeoutMs = 1000;

// SCSI operation codes below 0x20 belong to the six-byte group.
unsigned char CdbLength(const std::uint8_t cdb[10]) { return cdb[0] < 0x20 ? 6 : 10; }

// Sets raw mode at 115200 baud, eight data bits, no parity, one stop bit, no RTS/CTS flow control.
void ConfigureSerial(int fd) {
  struct termios tio;
  if (tcgetattr(fd, &tio) != 0) return;  // not a terminal: a SCSI node
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;  // reads return at once with what is buffered
  tio.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &tio);
}

// One descriptor serves both channels: PassThrough for SCSI generic nodes, Write and Read for
// serial ports; the object owns and closes it.
class device_linuxsg : public port_io {
 public:
  explicit device_linuxsg(int fd) : fd_(fd) {}
  ~device_linuxsg() override { close(fd_); }
  device_linuxsg(const device_linuxsg&) = delete;
  device_linuxsg& operator=(const device_linuxsg&) = delete;

  int PassThrough(const std::uint8_t cdb[10], DataDirection direction, std::uint8_t* buffer,
                  std::uint32_t length, std::uint32_t* transferred) override {
    unsigned char command[10];
    std::memcpy(command, cdb, sizeof(command));
    unsigned char sense[kSenseSize] = {};
    sg_io_hdr_t request;
    std::memset(&request, 0, sizeof(request));
    request.interface_id = 'S';
    // For example, opcode 0x12 gives a six-byte command and 0x28 a ten-byte one; the rest of the
    // ten copied bytes is not sent.
    request.cmd_len = CdbLength(cdb);
    request.cmdp = command;
    request.dxfer_direction = direction == DataDirection::kIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    request.dxfer_len = length;  // always our own buffer's size
    request.dxferp = buffer;
    request.mx_sb_len = kSenseSize;
    request.sbp = sense;
    request.timeout = kPassThroughTimeoutMs;
    if (ioctl(fd_, SG_IO, &request) != 0) return kPassThroughRejected;
    // Any SCSI or host status counts as failure, but only the low four bits of driver_status are
    // checked.
    if (request.status != 0 || request.host_status != 0 || (request.driver_status & 0x0F) != 0) {
      return kPassThroughScsiStatus;
    }
    // resid counts bytes not moved: length 64 with resid 16 gives 48; resid 64 or more gives
    // kPassThroughNoData. Negative counts as zero.
    const int resid = request.resid < 0 ? 0 : request.resid;
    const std::uint32_t moved = static_cast<std::uint32_t>(resid) >= length ? 0 : length - static_cast<std::uint32_t>(resid);
    if (moved == 0) return kPassThroughNoData;
    if (transferred != nullptr) *transferred = moved;
    return kPassThroughOk;
  }

  bool Write(const std::uint8_t* data, std::uint32_t length) override {
    std::uint32_t written = 0;
    while (written < length) {
      const ssize_t n = write(fd_, data + written, length - written);
      if (n > 0) {
        written += static_cast<std::uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd pfd = {fd_, POLLOUT, 0};
        // Each EAGAIN gets its own wait of up to a second; a failed or timed-out poll, a zero-byte
        // write or any other error returns false.
        if (poll(&pfd, 1, kWriteTimeoutMs) > 0) continue;
      }
      return false;
    }
    return true;
  }

  // The port is non-blocking, so a read with nothing buffered returns true with zero received;
  // received must not be null.
  bool Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* received) override {
    *received = 0;
    for (;;) {
      const ssize_t n = read(fd_, buffer, capacity);
      if (n >= 0) {
        *received = static_cast<std::uint32_t>(n);
        return true;
      }
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;  // nothing buffered yet
    }
  }

 private:
  int fd_;
};

}  // namespace

// O_NOCTTY keeps a serial port from becoming the controlling terminal; on success *out owns the
// descriptor, otherwise an errno value returns.
int OpenPort(const char* path, std::unique_ptr<port_io>* out) {
  if (path == nullptr || out == nullptr) return EINVAL;
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != 0 ? errno : EIO;
  ConfigureSerial(fd);
  *out = std::unique_ptr<port_io>(new device_linuxsg(fd));
  return 0;
}

}  // namespace platform
}  // namespace vel
