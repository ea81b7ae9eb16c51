// What every exported function shares: the token lock held from entry to every return, and the
// bounded length of caller text.
#ifndef VEL_SKF_COMMON_H
#define VEL_SKF_COMMON_H

#include <cstddef>

#include "skf_types.h"
#include "token_lock.h"

// Takes the system-wide token lock for the rest of the enclosing scope. A lock that cannot be
// taken fails the call: no export runs unserialised.
#define VEL_SKF_TOKEN_SECTION()                                        \
  ::vel::auto_mutex vel_token_section_(::vel::TokenLock(), ::vel::kTokenLockName); \
  if (!vel_token_section_.acquired()) return SAR_FAIL

namespace vel {

// Runs the body of an export: any C++ exception that escapes it (an allocation that failed, for
// one) becomes SAR_FAIL instead of leaving through the C interface. Every export's body goes
// through it: `return GuardedExport([&]() -> ULONG { VEL_SKF_TOKEN_SECTION(); ... });`
template <typename Body>
ULONG GuardedExport(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return SAR_FAIL;
  }
}

// Length of `text` when it is shorter than `limit`, else `limit` (without reading past it).
inline std::size_t BoundedLength(const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

}  // namespace vel

#endif  // VEL_SKF_COMMON_H
