/*
 * Implements the token channel over a platform port. Open acquires a port for the stored path.
 * Send wraps a command in a frame and passes it to the device with a vendor SCSI command, and
 * Receive fetches the answer with a second vendor command and unframes it into the caller's
 * buffer. Probe reads the device's INQUIRY answer. On a serial channel, where the pass-through
 * fails, Send and Receive fall back to bare writes and reads; Send, Receive and Probe all fail
 * until Open has given the channel a port.
 */
#include "device_channel.h"

#include <cstring>

#include "secure_wipe.h"
#include "text_copy.h"
#include <vector>

#include "token_frame.h"

namespace vel {

// The path is fixed for the channel's life; the device manager tells channels apart by comparing
// it.
CdeviceChannel::CdeviceChannel(const char* path) {
  CopyText(path_, sizeof(path_), path);
  CopyText(name_, sizeof(name_), nullptr);
}

CdeviceChannel::~CdeviceChannel() {
  // Close only drops the port, so destruction releases whatever port Open acquired.
  if (closeOnDestroy_) Close();
}

int CdeviceChannel::Open() {
  // Closing first means a repeated Open replaces the old port instead of holding two, and a failed
  // reopen leaves the channel closed rather than on the old port.
  Close();
  std::unique_ptr<platform::port_io> port;
  const int error = platform::OpenPort(path_, &port);
  if (error != 0) return error;
  // A zero error with no port object is still treated as a failure and reported as -1.
  if (!port) return -1;
  port_ = std::move(port);
  return 0;
}

int CdeviceChannel::Close() {
  port_.reset();
  return 0;
}

void CdeviceChannel::SetName(const char* name) {
  CopyText(name_, sizeof(name_), name);
}

int CdeviceChannel::Send(const std::uint8_t* bytes, std::int32_t length) {
  // Every failure returns 1 and success returns 0; a zero-length command with a null pointer is
  // allowed.
  if (!port_) return 1;
  if (length < 0 || (length > 0 && bytes == nullptr)) return 1;
  // The frame buffer is the payload plus the header, e.g. a 5-byte command gets 5 +
  // kFrameHeaderSize bytes.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(length) + kFrameHeaderSize);
  const WipeOnExit wipe_frame(frame);  // commands may carry keys
  const std::int32_t frame_length =
      BuildFrame(bytes, length, frame.data(), static_cast<std::int32_t>(frame.size()));
  if (frame_length < 0) return 1;

  std::uint8_t cdb[kCdbSize];
  BuildVendorCdb(VendorCommand::kSendFrame, cdb);
  std::uint32_t moved = 0;
  if (port_->PassThrough(cdb, platform::DataDirection::kOut, frame.data(),
                         static_cast<std::uint32_t>(frame_length), &moved) == 0) {
    return 0;
  }
  // Only a serial port takes the bare command. A SCSI node must never see it: the kernel's
  // legacy sg interface would read the bytes as a request header and a SCSI command.
  if (type_ != platform::kChannelSerial) return 1;
  // Writes the caller's unframed bytes; the frame built above is not used on this path.
  return port_->Write(bytes, static_cast<std::uint32_t>(length)) ? 0 : 1;
}

int CdeviceChannel::Receive(std::uint8_t* buffer, std::int32_t* length) {
  // On entry *length is the caller's capacity, so zero or a negative value fails before any I/O.
  if (!port_ || buffer == nullptr || length == nullptr || *length <= 0) return kReceiveFailed;
  const std::int32_t capacity = *length;
  // No frame is longer than its header and 65535 bytes: a larger buffer is never needed.
  const std::int32_t work_size = capacity < kMaxFramePayload + kFrameHeaderSize ? capacity
                                                                                 : kMaxFramePayload + kFrameHeaderSize;
  // Worked size: a 100-byte capacity gives a 100-byte work buffer, while a 1,000,000-byte capacity
  // is cut to kMaxFramePayload + kFrameHeaderSize.
  std::vector<std::uint8_t> work(static_cast<std::size_t>(work_size), 0);
  const WipeOnExit wipe_work(work);  // answers may carry plaintexts

  std::uint8_t cdb[kCdbSize];
  BuildVendorCdb(VendorCommand::kFetchFrame, cdb);
  std::uint32_t received = 0;
  if (port_->PassThrough(cdb, platform::DataDirection::kIn, work.data(),
                         static_cast<std::uint32_t>(work_size), &received) != 0) {
    if (type_ != platform::kChannelSerial) return kReceiveFailed;
    // Serial port: give the token a moment, then take whatever the port holds.
    platform::SleepMs(kSerialSettleMs);
    // Reset so that a count left by the failed pass-through is not taken as data read from the
    // port.
    received = 0;
    if (!port_->Read(work.data(), static_cast<std::uint32_t>(work_size), &received)) return kReceiveFailed;
  }
  // Clamps a count larger than the request so that ParseFrame never reads past the work buffer.
  if (received > static_cast<std::uint32_t>(work_size)) received = static_cast<std::uint32_t>(work_size);

  const std::uint8_t* payload = nullptr;
  std::int32_t payload_length = 0;
  if (ParseFrame(work.data(), static_cast<std::int32_t>(received), capacity, &payload, &payload_length) !=
      FrameResult::kOk) {
    // On a bad frame neither the caller's buffer nor *length is changed.
    return kReceiveBadFrame;
  }
  // The payload points into the work buffer, which is wiped on return, so it is copied out first.
  if (payload_length > 0) std::memcpy(buffer, payload, static_cast<std::size_t>(payload_length));
  *length = payload_length;
  return kReceiveOk;
}

int CdeviceChannel::Probe() {
  if (!port_) return kProbeFailed;
  std::uint8_t cdb[kCdbSize];
  BuildInquiryCdb(cdb);
  std::uint8_t inquiry[kInquiryLength] = {};
  std::uint32_t received = 0;
  if (port_->PassThrough(cdb, platform::DataDirection::kIn, inquiry, kInquiryLength, &received) != 0) {
    return kProbeFailed;
  }
  // Byte 0 is the SCSI peripheral device type: 0x00 is direct access, 0x05 is CD/DVD.
  if (inquiry[0] != 0x00 && inquiry[0] != 0x05) return kProbeWrongType;
  // Byte 1 must be exactly 0x80, the removable-medium bit with the other bits clear.
  if (inquiry[1] != 0x80) return kProbeNotRemovable;
  // Byte 8 is the first byte of the vendor identification; a zero there counts as no identity.
  if (inquiry[8] == 0) return kProbeNoIdentity;
  return kProbeAnswers;
}

}  // namespace vel
