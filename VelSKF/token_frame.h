// The bytes of the token's transport: the frame carried in the data phase (0x12, big-endian
// length, payload) and the vendor command descriptor blocks.
#ifndef VEL_SKF_TOKEN_FRAME_H
#define VEL_SKF_TOKEN_FRAME_H

#include <cstdint>

namespace vel {

constexpr std::uint8_t kFrameMarker = 0x12;
constexpr std::int32_t kFrameHeaderSize = 3;
constexpr std::int32_t kMaxFramePayload = 0xFFFF;
constexpr int kCdbSize = 10;
constexpr std::uint32_t kInquiryLength = 36;

enum class VendorCommand : std::uint8_t { kSendFrame = 0x01, kFetchFrame = 0x02 };

// FE 01|02 "GMCAPIDF".
void BuildVendorCdb(VendorCommand command, std::uint8_t cdb[kCdbSize]);
// Standard INQUIRY: 12 00 00 00 80 00 00 00 00 00.
void BuildInquiryCdb(std::uint8_t cdb[kCdbSize]);

// Writes the frame for `payload` into `out` (capacity `out_size`); returns the frame's length, or
// -1 when the payload does not fit a frame or the output.
std::int32_t BuildFrame(const std::uint8_t* payload, std::int32_t payload_length, std::uint8_t* out,
                        std::int32_t out_size);

enum class FrameResult { kOk, kBadMarker, kTruncated };

// Checks a received frame of `received` bytes and locates its payload. The payload must lie
// within the bytes received and fit `capacity`; anything else is rejected, never copied.
FrameResult ParseFrame(const std::uint8_t* frame, std::int32_t received, std::int32_t capacity,
                       const std::uint8_t** payload, std::int32_t* payload_length);

}  // namespace vel

#endif  // VEL_SKF_TOKEN_FRAME_H
