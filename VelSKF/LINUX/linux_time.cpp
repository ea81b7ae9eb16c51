/*
 * Sleeps for whole milliseconds; nanosleep writes back the time left, so a signal only resumes the
 * sleep with that remainder.
 */
#include <time.h>

#include <cerrno>

#include "platform.h"

namespace vel {
namespace platform {

void SleepMs(std::uint32_t milliseconds) {
  struct timespec remaining;
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
}  // namespace vel
