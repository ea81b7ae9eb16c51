/*
 * A compile-time check ties the entry list to kSkfTableEntries. fill_skf_table then sets each
 * SkfTable slot, plus SKF_CloseHandle, by looking its name up in the loaded library.
 */
#include "skf_table.h"

#include "skf_module.h"

namespace velsdk {

#define VEL_SKF_COUNT_SLOT(name) +1
static_assert(0 VEL_SKF_TABLE_ENTRIES(VEL_SKF_COUNT_SLOT, VEL_SKF_COUNT_SLOT) == kSkfTableEntries,
              "one slot per SKF entry point");
#undef VEL_SKF_COUNT_SLOT

void fill_skf_table(SkfTable &table, void *module) noexcept {
// The stringized slot name is the export name looked up, so a missing export leaves that slot
// null.
#define VEL_SKF_FILL_SLOT(name) table.name = module_function<decltype(table.name)>(module, #name);
  VEL_SKF_TABLE_ENTRIES(VEL_SKF_FILL_SLOT, VEL_SKF_FILL_SLOT)
  VEL_SKF_FILL_SLOT(SKF_CloseHandle)
#undef VEL_SKF_FILL_SLOT
}

}  // namespace velsdk
