#include "region_log.h"

#include <utility>

#include "base/error.h"
#include "base/heap.h"

namespace ravix {
namespace {

// Guards iregion_log and its contents.
constinit Mutex log_lock;

}  // namespace

constinit RegionLog* iregion_log = nullptr;

int ravix_mem_iregion_log_alloc() {
  if (iregion_log) return OMN_SUCCESS;
  auto log = malloc_make<RegionLog>();
  if (!log) return RAVIX_FAIL(OMN_ERR_NOMEMORY, "Error 0x%x: %s failed", __func__);
  ScopedLock lock(log_lock);
  iregion_log = log.release();
  return OMN_SUCCESS;
}

void ravix_mem_iregion_log_free() {
  ScopedLock lock(log_lock);
  free(std::exchange(iregion_log, nullptr));
}

void ravix_mem_update_iregion_log(const ravix_mem* set, const invoke_msg& msg) {
  ScopedLock lock(log_lock);
  if (!iregion_log || !set) return;
  RegionLog& log = *iregion_log;
  for (const mem_page& page : set->pages) {
    log.entries[log.next] = {msg.sc, msg.handle, msg.tid, msg.pid, page};
    log.next = (log.next + 1) % log.entries.size();
  }
}

}  // namespace ravix
