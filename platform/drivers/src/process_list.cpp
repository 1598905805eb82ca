// The PDs of the DSP, as the root PD lists them. Process groups are the root PD's affair too: in a
// user PD their calls find nothing and do nothing.
#include <cstdlib>

#include "ZAL/device.h"
#include "base/arithmetic.h"
#include "connection.h"
#include "drivers/root_pd.h"

namespace ravix {

int is_default_process_up() { return 0; }
int rtq_pida_find_dynamic_pgrp(int) { return 0; }
void rtq_unblock_dynamic_pgrp_exit(int) {}

extern "C" int ZAL_get_process_list(uint32_t* count, ZAL_process_entry** list) {
  const root_pd::Connection driver;
  if (!driver) return OMN_ERR_NODRIVER;
  if (!count || !list) return OMN_ERR_BADPARM;

  *count = 0;
  const int processes = driver.invoke(PlatformMethod::ProcessCount);
  if (processes < 0) return OMN_ERR_BADSIZE;
  if (processes == 0) return OMN_SUCCESS;

  const uint64_t size = uint64_t{root_pd::kSizeOf<ZAL_process_entry>} * processes;
  void* resized = fits_u32(size) ? realloc(*list, size) : nullptr;
  if (!resized) return OMN_ERR_NOMEMORY;
  *list = static_cast<ZAL_process_entry*>(resized);
  *count = processes;
  return driver.invoke(PlatformMethod::ProcessList, *list, processes);
}

}  // namespace ravix
