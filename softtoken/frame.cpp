/*
 * Builds and reads the 3-byte-header frames of frame.h. frame_encode cuts the payload to what a
 * 16-bit length field can state; frame_decode takes only the bytes the length field names.
 */
#include "frame.h"

#include <algorithm>

namespace softtoken {

Bytes frame_encode(const Bytes& payload) {
  const size_t n = std::min(payload.size(), kMaxFramePayload);
  Bytes out(kFrameHeader + n);
  out[0] = kFrameMarker;
  put_be16(out.data() + 1, static_cast<uint16_t>(n));
  std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n), out.begin() + kFrameHeader);
  return out;
}

std::optional<Bytes> frame_decode(const uint8_t* p, size_t n) {
  if (p == nullptr || n < kFrameHeader || p[0] != kFrameMarker) return std::nullopt;
  const size_t len = get_be16(p + 1);
  // n is at least kFrameHeader here, so the subtraction cannot wrap; bytes 12 00 02 90 00 give the
  // payload 90 00.
  if (len > n - kFrameHeader) return std::nullopt;
  return Bytes(p + kFrameHeader, p + kFrameHeader + len);
}

}  // namespace softtoken
