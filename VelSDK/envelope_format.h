// The envelope's fixed layout: header fields, recipient entries and the signature block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gcry_handles.h"

namespace velsdk {
namespace envelope {

constexpr unsigned char kMagic = '@';
constexpr unsigned char kVersion = '2';
constexpr unsigned char kSeparator = '@';
constexpr char kLabel[] = "@Vel Information Security Lab";

constexpr std::size_t kLabelOffset = 2;
constexpr std::size_t kLabelSize = 64;
constexpr std::size_t kTypeOffset = 68;
constexpr std::size_t kHeaderLengthOffset = 70;
constexpr std::size_t kDataMarkOffset = 79;
constexpr std::size_t kSeparatorOffsets[] = {67, 69, 78, 87};
constexpr std::size_t kFixedHeader = 88;

constexpr std::size_t kPublicKeySize = 64;
constexpr std::size_t kWrappedKeySize = 180;  // ECCCIPHERBLOB with 16 cipher bytes
constexpr std::size_t kEntrySize = kPublicKeySize + kWrappedKeySize;
constexpr std::size_t kSignatureSize = 128;
constexpr std::size_t kSessionKeySize = 16;

constexpr unsigned char kSignedType = 3;

// The session key, wiped when it goes.
struct SessionKey {
  unsigned char bytes[kSessionKeySize] = {};
  SessionKey() = default;
  SessionKey(const SessionKey &) = delete;
  SessionKey &operator=(const SessionKey &) = delete;
  ~SessionKey() { wipe(bytes, sizeof bytes); }
};

// H: the header with `recipients` entries; D: the offset of the separator before the data.
constexpr uint64_t header_length(uint64_t recipients) { return kFixedHeader + kEntrySize * recipients; }
constexpr uint64_t data_mark(uint64_t header, unsigned char type) {
  return header + (type == kSignedType ? kSignatureSize + 1 : 1);
}

// The header without its entries' contents: magic, version, label, separators, type, H and D.
// Throws std::bad_alloc.
std::vector<unsigned char> new_header(std::size_t recipients, unsigned char type);

// The fields a reader takes from the first 88 bytes (bytes missing in a short file are zero).
// Only the low four bytes of H and D count, as every writer fills only those.
struct HeaderFields {
  unsigned char type;
  uint32_t header_length;
  uint32_t data_mark;
};
HeaderFields parse_header(const unsigned char (&fixed)[kFixedHeader]);

}  // namespace envelope
}  // namespace velsdk
