/* An SKF library that offers nothing but the device list, to show what skf-tool says about a
 * library that lacks a function a command needs. */
#include <string.h>

#include "skf_types.h"

__attribute__((visibility("default"))) ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  static const char kNames[] = "PARTIAL01\0"; /* one name, then the list's final NUL */
  (void)bPresent;
  if (pulSize == NULL) return SAR_INVALIDPARAMERR;
  if (szNameList == NULL) {
    *pulSize = sizeof(kNames);
    return SAR_OK;
  }
  if (*pulSize < sizeof(kNames)) {
    *pulSize = sizeof(kNames);
    return SAR_BUFFER_TOO_SMALL;
  }
  memcpy(szNameList, kNames, sizeof(kNames));
  *pulSize = sizeof(kNames);
  return SAR_OK;
}
