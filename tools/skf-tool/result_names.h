// Names of SKF results: the SAR codes of the standard, the host-side status words of the exchange
// and the token's own status words.
#ifndef SKF_TOOL_RESULT_NAMES_H
#define SKF_TOOL_RESULT_NAMES_H

#include <string>

#include "skf_types.h"

namespace skftool {

// "SAR_PIN_INCORRECT (0x0A000024)", "status word 6A82 (0x00006A82)", ...
std::string DescribeResult(ULONG result);

}  // namespace skftool

#endif  // SKF_TOOL_RESULT_NAMES_H
