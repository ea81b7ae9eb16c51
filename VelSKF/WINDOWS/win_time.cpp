#include <windows.h>

#include "platform.h"

namespace vel {
namespace platform {

void SleepMs(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace platform
}  // namespace vel
