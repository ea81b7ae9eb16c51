// How a failed token command becomes the result of an exported function: the last status word
// itself, except the PIN and device-authentication words that have results of their own.
#ifndef VEL_SKF_STATUS_MAP_H
#define VEL_SKF_STATUS_MAP_H

#include "skf_types.h"

namespace vel {

// g_lastSW widened to 32 bits, for a call that failed. A status word of 0x0000 or 0x9000 (the
// token answered with success, but the answer had the wrong length) gives SAR_FAIL, so that a
// failure never reads as SAR_OK or as the success status word.
ULONG LastStatusResult();

// After a failed PIN command: 0x63Cn stores n in `*retry_count` and gives SAR_PIN_INCORRECT
// (n > 0) or SAR_PIN_LOCKED (n = 0); 0x6983 gives SAR_PIN_LOCKED when `blocked_is_locked`;
// anything else gives LastStatusResult().
ULONG PinFailureResult(ULONG* retry_count, bool blocked_is_locked);

// After a failed device-authentication command: 0x63Cn with n > 0 gives n (the tries left);
// anything else, 0x63C0 included, gives LastStatusResult() (0x000063C0: no tries left).
ULONG DevAuthFailureResult();

}  // namespace vel

#endif  // VEL_SKF_STATUS_MAP_H
