// One-time preparation of libgcrypt for the SDK's operations.
#pragma once

namespace velsdk {

// Initialises libgcrypt on first use (unless the host process already did) and reports whether it
// is usable. Thread-safe; every operation calls it before touching the library.
bool crypto_ready();

}  // namespace velsdk
