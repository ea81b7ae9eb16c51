/*
 * Builds and checks the token's transport bytes: CDBs for the vendor commands and for INQUIRY, and
 * frames of a marker byte, a two-byte big-endian payload length and the payload. BuildFrame copies
 * a payload into caller storage; ParseFrame only checks a received frame and points into it.
 */
#include "token_frame.h"

#include <cstring>

namespace vel {

namespace {
const std::uint8_t kVendorSignature[8] = {'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F'};
}  // namespace

void BuildVendorCdb(VendorCommand command, std::uint8_t cdb[kCdbSize]) {
  // Opcode, command byte and 8 signature bytes fill all 10 CDB bytes, so nothing needs clearing
  // first.
  cdb[0] = 0xFE;
  cdb[1] = static_cast<std::uint8_t>(command);
  std::memcpy(cdb + 2, kVendorSignature, sizeof(kVendorSignature));
}

void BuildInquiryCdb(std::uint8_t cdb[kCdbSize]) {
  std::memset(cdb, 0, kCdbSize);
  cdb[0] = 0x12;
  // Byte 4 of an INQUIRY CDB is the allocation length.
  cdb[4] = 0x80;
}

std::int32_t BuildFrame(const std::uint8_t* payload, std::int32_t payload_length, std::uint8_t* out,
                        std::int32_t out_size) {
  // Capping the payload at 0xFFFF keeps its length within the two header bytes.
  if (payload_length < 0 || payload_length > kMaxFramePayload) return -1;
  if (payload_length > 0 && payload == nullptr) return -1;
  const std::int32_t total = payload_length + kFrameHeaderSize;
  if (out == nullptr || out_size < total) return -1;
  out[0] = kFrameMarker;
  // E.g. a 300-byte payload gives header 12 01 2C and a return of 303.
  out[1] = static_cast<std::uint8_t>((payload_length >> 8) & 0xFF);
  out[2] = static_cast<std::uint8_t>(payload_length & 0xFF);
  if (payload_length > 0) std::memcpy(out + kFrameHeaderSize, payload, static_cast<std::size_t>(payload_length));
  return total;
}

FrameResult ParseFrame(const std::uint8_t* frame, std::int32_t received, std::int32_t capacity,
                       const std::uint8_t** payload, std::int32_t* payload_length) {
  // A frame of 1 or 2 bytes with a good marker gets kTruncated below.
  if (frame == nullptr || received < 1 || frame[0] != kFrameMarker) return FrameResult::kBadMarker;
  if (received < kFrameHeaderSize) return FrameResult::kTruncated;
  const std::int32_t n = (frame[1] << 8) | frame[2];
  // The length field may not claim more than followed the header; extra trailing bytes are
  // accepted.
  if (n > received - kFrameHeaderSize || n > capacity) return FrameResult::kTruncated;
  *payload = frame + kFrameHeaderSize;
  *payload_length = n;
  return FrameResult::kOk;
}

}  // namespace vel
