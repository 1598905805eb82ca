// Giving back what a call took.
#include <algorithm>

#include "base/log.h"
#include "call.h"
#include "fd_maps.h"
#include "map_events.h"
#include "ranges.h"
#include "trailer.h"

namespace ravix {
namespace {

void release_static_maps(const Call& call) {
  for (buf_range* range : call.ranges) {
    if (!static_map_of(*range)) continue;
    ScopedLock lock(call.process().lock);
    buf_range_static_release_map(*range);
  }
}

// Each record that the call passed stays the same one while the call holds it. A placeholder that
// the shell had completed and that nobody holds any more goes back, as when its last mapping holder
// leaves.
void release_held_fds(Call& call) {
  invoke_process& proc = call.process();
  for (const int32_t fd : std::span(call.held_fds).first(call.held_fd_count)) {
    ScopedLock lock(proc.lock);
    fd_map* map = find_fd_map(proc, fd);
    if (!map || map->held.calls == 0) continue;
    if (--map->held.calls != 0 || !map->asked_for) continue;
    if (const int code = return_registration(proc, *map, __func__)) {
      RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s apps_mem_dma_handle_unmap failed for fd %d \n", code,
                __func__, fd);
    }
  }
  call.held_fd_count = 0;
}

// What nobody holds any more is a call's record or a placeholder whose registration has ended. It
// goes with its mapping, if it has one. What the list has no room for is left to a later call.
void static_map_dmahandle_fd_list_free(invoke_process& proc, ArgumentTrailer& trailer) {
  size_t reported = 0;
  ScopedLock lock(proc.lock);
  for (fd_map& map : proc.live.fd_maps) {
    if (!is_unused(map)) continue;
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s free fd %d", __func__, map.fd);
    if (!map.placeholder) trailer.free_fds[reported++] = map.fd;

    const RpcPtr<fd_map> owner = unlink_fd_map(proc, map);
    const AddressRange mapped = map.dsp;
    const ravix_mem* const set = map.set.get();
    const WriteBack outcome = end_mapping(map.fd, map.set, map.dsp).written;
    if (outcome.mark_code) {
      RAVIX_LOG(ZAL_LOG_ERROR,
                "Error:%s: ravix_mem_set_flush failed for start_vaddr=0x%llx, end_vaddr=0x%llx",
                __func__, mapped.start, mapped.end);
    }
    if (outcome.sync_code)
      RAVIX_LOG(ZAL_LOG_ERROR, "Error:%s: ravix_mem_sync_flush for %p", __func__, set);
    if (reported == kFreeFdSlots) return;
  }
  while (reported < kFreeFdSlots) trailer.free_fds[reported++] = 0;
}

}  // namespace

void ravix_dsp_unmap_pages(Call& call) {
  release_static_maps(call);
  release_held_fds(call);

  ArgumentTrailer* trailer = call.trailer();
  if (trailer && call.process().fd_count.load(std::memory_order_relaxed) != 0) {
    static_map_dmahandle_fd_list_free(call.process(), *trailer);
    publish(call, trailer->free_fds, sizeof(trailer->free_fds));
  }
  report_call_event(MapEventType::Unmap, call.msg);
}

}  // namespace ravix
