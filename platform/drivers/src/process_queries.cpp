// What the root PD tells of this PD: how the application set it up, and its limits.
#include "ZAL/device.h"
#include "connection.h"
#include "drivers/root_pd.h"

namespace ravix {

using root_pd::invoke;
using Method = PlatformMethod;

int ravix_get_process_attrs(uint32_t* mode) { return invoke(Method::ProcessMode, mode); }

int ravix_get_process_config(uint32_t* address, uint32_t* words) {
  return invoke(Method::ProcessAttributes, address, words);
}

int ravix_get_timeline_config(uint32_t* buffer_address, uint32_t* size) {
  return invoke(Method::TimelineConfig, buffer_address, size);
}

int ravix_get_thread_max_num(uint32_t* count) { return invoke(Method::MaxThreads, count); }
int ravix_get_process_tg_config(uint32_t* word) { return invoke(Method::ThreadGroups, word); }

int ravix_get_process_name(int process_id, char* name, uint32_t* image_size) {
  return invoke(Method::ProcessName, process_id, name, image_size);
}

int platform_get_mdctx_logical_id(uint64_t context, uint32_t* logical_id) {
  return root_pd::invoke_or(OMN_ERR_ROOTPD, Method::SessionLogicalId, Wide{context}, logical_id);
}

extern "C" int ZAL_get_thread_priority_ceiling() {
  const root_pd::Connection driver;
  if (!driver) return OMN_ERR_NODRIVER;
  int32_t ceiling = 0;
  if (const int code = driver.invoke(Method::PriorityCeiling, &ceiling)) {
    RAVIX_CLIENT_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", code, __func__);
    return -1;
  }
  return ceiling;
}

}  // namespace ravix
