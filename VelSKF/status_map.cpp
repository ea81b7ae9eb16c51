#include "status_map.h"

#include "status_words.h"

namespace vel {

ULONG LastStatusResult() {
  const auto sw = static_cast<ULONG>(g_lastSW) & 0xFFFFu;
  // The token said yes but the answer was unusable (too short, too long): still a failure.
  if (sw == 0 || sw == static_cast<ULONG>(SW_SUCCESS)) return SAR_FAIL;
  return sw;
}

ULONG PinFailureResult(ULONG* retry_count, bool blocked_is_locked) {
  if ((g_lastSW & SW_PIN_RETRIES_MASK) == SW_PIN_RETRIES) {
    const auto tries = static_cast<ULONG>(g_lastSW & 0x0F);
    if (retry_count != nullptr) *retry_count = tries;
    return tries > 0 ? SAR_PIN_INCORRECT : SAR_PIN_LOCKED;
  }
  if (blocked_is_locked && g_lastSW == SW_PIN_BLOCKED) return SAR_PIN_LOCKED;
  return LastStatusResult();
}

ULONG DevAuthFailureResult() {
  if ((g_lastSW & SW_PIN_RETRIES_MASK) == SW_PIN_RETRIES && (g_lastSW & 0x0F) != 0) {
    return static_cast<ULONG>(g_lastSW & 0x0F);
  }
  return LastStatusResult();
}

}  // namespace vel
