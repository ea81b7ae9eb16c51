// Command chaining: a body longer than one command's data travels as an opening command followed
// by pieces of kMaxApduData bytes, every piece but the last with the chaining bit set.
#ifndef VEL_SKF_APDU_CHAIN_H
#define VEL_SKF_APDU_CHAIN_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"

namespace vel {

// Sends `opening` (its chaining bit is set here) and then `body` in pieces built from clones of
// it. Every exchange must answer 0x9000 before the next is sent. Returns the operation-wrapper
// result: 0 done, 1 an exchange failed, 2 a status word other than 0x9000 (left in g_lastSW).
int TransmitChained(CdeviceBase* device, Capdu* opening, const std::uint8_t* body, std::int32_t body_length);

}  // namespace vel

#endif  // VEL_SKF_APDU_CHAIN_H
