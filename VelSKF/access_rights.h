// The access rights that files and file creation accept: never, administrator, user, either of
// the two, anyone. Any other value is refused before a command is built.
#ifndef VEL_SKF_ACCESS_RIGHTS_H
#define VEL_SKF_ACCESS_RIGHTS_H

#include "skf_types.h"

namespace vel {

inline bool AcceptedAccessRights(ULONG rights) {
  return rights == SECURE_NEVER_ACCOUNT || rights == SECURE_ADM_ACCOUNT || rights == SECURE_USER_ACCOUNT ||
         rights == (SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT) || rights == SECURE_ANYONE_ACCOUNT;
}

}  // namespace vel

#endif  // VEL_SKF_ACCESS_RIGHTS_H
