// What modules may ask of the user heap.
#include <algorithm>

#include "ZAL/mem.h"
#include "base/error.h"
#include "diagnostics/reports.h"
#include "engine/settings.h"
#include "engine/walk.h"
#include "heaps/start.h"
#include "ravix_invoke/memory_requests.h"

using namespace ravix;
using namespace ravix::hprt;

namespace {

// Bounds the lower threshold as well, since that may not exceed the upper one.
constexpr uint64_t kMaxRecycledBytes = 32 * kMiB;

mem_heap_totals get_user_heap_stats() {
  // Starts as zeros, which is what callers get while the heaps are not started.
  mem_heap_totals totals{};
  if (heaps_started_noreturn(__func__)) mem_heap_get_totals(&uHeap.engine, &totals);
  return totals;
}

// NEW writes the instance number into the caller's marker, and REPORT expects that number back in
// it. Before the heaps have started, the result is success and the marker stays unchanged.
int mem_set_marker(ZAL_mem_req_marker& marker) {
  if (!heaps_started(__func__)) return OMN_SUCCESS;
  switch (marker.request) {
    case ZAL_MEM_MARKER_NEW:
      marker.instance = hprt_heap_set_instance_num(&uHeap.engine);
      return OMN_SUCCESS;
    case ZAL_MEM_MARKER_REPORT:
      return hprt_get_leaked_blocks_of_instance(&uHeap.engine, marker.instance);
    default:
      return OMN_ERR_BADREQUEST;
  }
}

int mem_set_recycle_thresholds(const ZAL_mem_req_recycle& limits) {
  if (!heaps_started(__func__)) return OMN_SUCCESS;
  // Equal thresholds pass, and so does a maximum of exactly 32 MiB.
  if (limits.max > kMaxRecycledBytes || limits.min > limits.max) return OMN_ERR_BADPARM;
  ScopedLock lock(uHeap.grow_mutex);
  hprt_set_recycle_thresholds(&uHeap.engine, limits.min, limits.max);
  // Undoes an earlier ZAL_mem_set_grow_size, which in turn sets both thresholds to 0: whichever of
  // the two was called last holds. Both change the pair under grow_mutex, so that they cannot mix.
  uHeap.grow_size = kDefaultGrowSize;
  return OMN_SUCCESS;
}

}  // namespace

int ZAL_mem_get_stats(ZAL_mem_stats* stats) {
  const mem_heap_totals totals = get_user_heap_stats();
  // Read once, so that the free and used sections below add up to kMaxAddedSections even if the
  // heap grows meanwhile. `stats` must not be null.
  const int32_t sections = uHeap.added_sections;
  stats->bytes_free = totals.free_bytes;
  stats->bytes_used = totals.used_bytes;
  stats->sections_free = kMaxAddedSections - sections;
  stats->sections_used = sections;
  stats->grow_size = uHeap.grow_size;
  return OMN_SUCCESS;
}

int ZAL_mem_get_heap_info(ZAL_mem_heap_info* info) {
  if (!info) return RAVIX_FAIL(OMN_ERR_BADPARM, "Error 0x%x: %s failed", __func__);
  switch (info->type) {
    case ZAL_MEM_INFO_STATS:
      return ZAL_mem_get_stats(&info->stats);
    case ZAL_MEM_INFO_PEAK:
      // Before the heaps have started there is no peak to read, and the answer is 0 with success.
      info->peak_bytes_used = heaps_started_noreturn(__func__) ? mem_heap_peak(uHeap.engine) : 0;
      return OMN_SUCCESS;
    default:
      RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", OMN_ERR_BADREQUEST, __func__);
      return OMN_ERR_BADREQUEST;
  }
}

int ZAL_mem_request(ZAL_mem_req* request) {
  if (!request) {
    RAVIX_LOG(ZAL_LOG_ERROR, "ERROR %s: Invalid parameter", __func__);
    return OMN_ERR_BADPARM;
  }
  switch (request->type) {
    case ZAL_MEM_REQ_DUMP_BLOCKS:
      return hprt_get_all_blocks(&uHeap.engine);
    case ZAL_MEM_REQ_MARKER:
      return mem_set_marker(request->marker);
    // These four share one handler, which gets the whole request and tells them apart by its type.
    case ZAL_MEM_REQ_MAP_FD:
    case ZAL_MEM_REQ_UNMAP_FD:
    case ZAL_MEM_REQ_MAP_ANON:
    case ZAL_MEM_REQ_UNMAP_ANON:
      return ravix_process_memory_request(request);
    case ZAL_MEM_REQ_FD_INFO:
      return ravix_get_fd_info(request);
    case ZAL_MEM_REQ_RECYCLE:
      return mem_set_recycle_thresholds(request->recycle);
    default:
      return OMN_ERR_UNSUPPORTED;
  }
}

int ZAL_mem_set_grow_size(uint64_t min, uint64_t max) {
  if (!heaps_started(__func__)) return OMN_SUCCESS;
  ScopedLock lock(uHeap.grow_mutex);
  // A grow size of 8 MiB becomes 16 MiB for limits of 16 and 64, and 4 MiB for limits of 1 and 4.
  // The upper limit is applied last, so it wins if min is greater than max.
  uHeap.grow_size = std::min(max, std::max(min, uHeap.grow_size.load()));
  hprt_set_recycle_thresholds(&uHeap.engine, 0, 0);
  return OMN_SUCCESS;
}

int ZAL_mem_set_heap_thresholds(uint32_t low_mark, uint32_t release_mark) {
  // Replaces the marks that init_descriptor gave the user heap. The initializer goes by position:
  // the low mark comes first.
  const mem_heap_thresholds marks{low_mark, release_mark};
  if (heaps_started(__func__)) mem_heap_set_thresholds(&uHeap.engine, &marks);
  return OMN_SUCCESS;
}

int ZAL_mem_heap_objcache_create(uint32_t limit, uint32_t largest) {
  // Gives 0 while the heaps are not started, otherwise the engine's own result.
  return heaps_started(__func__) ? mem_objcache_create(&uHeap.engine, limit, largest) : 0;
}

int ZAL_mem_heap_objcache_delete() {
  return heaps_started(__func__) ? mem_objcache_delete(&uHeap.engine) : 0;
}
