// Status words the software token answers with.
#pragma once

#include <cstdint>

namespace softtoken {

enum StatusWord : uint16_t {
  kSwOk = 0x9000,
  kSwWrongLength = 0x6700,      // malformed command: lengths, form, truncation
  kSwWrongData = 0x6A80,        // well-formed command with data the token rejects
  kSwInsNotSupported = 0x6D00,  // unknown instruction
  kSwClaNotSupported = 0x6E00,  // class byte not allowed for the instruction
  kSwUnknown = 0x6F00,          // internal failure (store or crypto)
};

}  // namespace softtoken
