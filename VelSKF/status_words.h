// Status words: the process-wide last status word and the host-side pseudo status words that the
// exchange writes in place of a token's answer.
#ifndef VEL_SKF_STATUS_WORDS_H
#define VEL_SKF_STATUS_WORDS_H

#include <cstdint>

namespace vel {

constexpr std::int32_t SW_SUCCESS = 0x9000;
constexpr std::int32_t SW_MORE_DATA = 0x6A9E;        // a list or certificate continues
constexpr std::int32_t SW_PIN_BLOCKED = 0x6983;
constexpr std::int32_t SW_PIN_RETRIES_MASK = 0xFFF0;  // 0x63Cn: n tries left
constexpr std::int32_t SW_PIN_RETRIES = 0x63C0;

// Host-side failures.
constexpr std::int32_t SW_ENCODE_FAILED = 0x8001;
constexpr std::int32_t SW_NO_DEVICE = 0x8002;
constexpr std::int32_t SW_SEND_FAILED = 0x8003;
constexpr std::int32_t SW_NO_RESPONSE = 0x8004;
constexpr std::int32_t SW_BAD_RESPONSE = 0x8005;

// The status word of the most recent exchange in the process (initially 0x9000). Only touched
// under the token lock.
extern std::int32_t g_lastSW;

}  // namespace vel

#endif  // VEL_SKF_STATUS_WORDS_H
