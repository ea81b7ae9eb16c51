// The frame that carries a command to the token and its answer back:
// 0x12, the payload length (big-endian, two bytes), the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"

namespace softtoken {

constexpr uint8_t kFrameMarker = 0x12;
constexpr size_t kFrameHeader = 3;
constexpr size_t kMaxFramePayload = 0xFFFF;

// Frames a payload; payloads longer than 65535 bytes are cut (never produced by
// the token: its largest answer is far smaller).
Bytes frame_encode(const Bytes& payload);

// Takes the payload out of a frame that arrived in a buffer of n bytes; the
// buffer may hold trailing bytes beyond the frame. nullopt when the marker is
// wrong or the length field runs past the buffer.
std::optional<Bytes> frame_decode(const uint8_t* p, size_t n);

}  // namespace softtoken
