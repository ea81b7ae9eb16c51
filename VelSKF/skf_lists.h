// What the list and certificate functions share: collecting an answer that comes in pieces
// (status 0x6A9E says that another piece follows) into a growing buffer with a ceiling, and
// handing the result to the caller under the size-query rule.
#ifndef VEL_SKF_LISTS_H
#define VEL_SKF_LISTS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "cmd_device.h"
#include "skf_types.h"
#include "status_map.h"
#include "status_words.h"

namespace vel {

// The most that a name list may hold; a token that sends more gets SAR_BUFFER_TOO_SMALL.
constexpr std::size_t kNameListLimit = 65536;
// A token that keeps answering "more follows" beyond this many pieces is broken: SAR_FAIL.
constexpr std::size_t kMaxPieces = 1024;

// Calls `read_piece(first, buffer, &capacity)` (a helper: 0 done, else failed) until an answer
// comes without the continuation status, appending each piece to `*out`; `first` is true while
// nothing has been collected. A failed piece gives LastStatusResult(); more than `limit` bytes in
// all gives `too_long`.
template <typename ReadPiece>
ULONG CollectPieces(ReadPiece read_piece, std::int32_t piece_capacity, std::size_t limit, ULONG too_long,
                    std::vector<std::uint8_t>* out) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(piece_capacity));
  for (std::size_t count = 0; count < kMaxPieces; ++count) {
    std::int32_t length = piece_capacity;
    if (read_piece(out->empty(), piece.data(), &length) != kOpDone) return LastStatusResult();
    if (out->size() + static_cast<std::size_t>(length) > limit) return too_long;
    out->insert(out->end(), piece.begin(), piece.begin() + length);
    if (g_lastSW != SW_MORE_DATA) return SAR_OK;
  }
  return SAR_FAIL;
}

// The size-query rule: a null buffer asks for the size; a smaller `*size` gets the size and
// SAR_BUFFER_TOO_SMALL; otherwise the data is copied and its size stored.
inline ULONG CopyOut(const std::vector<std::uint8_t>& data, void* buffer, ULONG* size) {
  const auto needed = static_cast<ULONG>(data.size());
  if (buffer == nullptr) {
    *size = needed;
    return SAR_OK;
  }
  if (*size < needed) {
    *size = needed;
    return SAR_BUFFER_TOO_SMALL;
  }
  if (needed > 0) std::memcpy(buffer, data.data(), needed);
  *size = needed;
  return SAR_OK;
}

}  // namespace vel

#endif  // VEL_SKF_LISTS_H
