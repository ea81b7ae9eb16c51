// Command data assembled field by field: 2- and 4-byte numbers big-endian, byte strings as they
// are. The builders of the key, cipher and agreement commands use it for their data fields.
#ifndef VEL_SKF_COMMAND_DATA_H
#define VEL_SKF_COMMAND_DATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capdu.h"
#include "secure_wipe.h"

namespace vel {

class CommandData {
 public:
  CommandData() = default;
  CommandData(const CommandData&) = delete;
  CommandData& operator=(const CommandData&) = delete;
  // Key bytes and plaintext pass through here: the copy is wiped when it goes.
  ~CommandData() { SecureWipe(bytes_.data(), bytes_.size()); }

  CommandData& U16(std::uint32_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  CommandData& U32(std::uint32_t value) {
    U16(value >> 16);
    return U16(value & 0xFFFF);
  }
  CommandData& Raw(const std::uint8_t* data, std::size_t length) {
    if (length > 0) bytes_.insert(bytes_.end(), data, data + length);
    return *this;
  }
  CommandData& Zeros(std::size_t length) {
    bytes_.insert(bytes_.end(), length, 0);
    return *this;
  }

  // Hands the data to `capdu` (nothing when empty: a command without data keeps none).
  void SetOn(Capdu* capdu) const {
    if (!bytes_.empty()) capdu->SetData(bytes_.data(), static_cast<std::int32_t>(bytes_.size()));
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace vel

#endif  // VEL_SKF_COMMAND_DATA_H
