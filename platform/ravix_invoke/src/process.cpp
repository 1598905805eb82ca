#include "ravix_invoke/process.h"

#include "base/error.h"
#include "drivers/mapping.h"
#include "fd_maps.h"
#include "secure.h"
#include "shell_mapping.h"
#include "static_maps.h"

namespace ravix {
namespace {

constexpr uint32_t kOutputSelector = 0;

bool is_cache_attribute(uint32_t attribute) {
  constexpr uint32_t kKnownAttributes = 0b1111'0011;
  return attribute <= KAVO_CACHE_WRITEBACK && (kKnownAttributes >> attribute & 1);
}

std::atomic<uint8_t>& cache_attr(invoke_process& proc, uint32_t selector) {
  return selector == kOutputSelector ? proc.output_cache_attr : proc.input_cache_attr;
}

void free_maps(MapLists& lists) {
  for (List<static_map>* list : {&lists.static_maps, &lists.pool_records, &lists.private_maps}) {
    while (static_map* map = list->pop_front()) static_map_free(RpcPtr<static_map>(map));
  }
  while (fd_map* map = lists.fd_maps.pop_front()) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: map 0x%x start 0x%llx end 0x%llx flags 0x%x",
              "ravix_invoke_process_destroy", map, map->dsp.start, map->dsp.end, map->flags);
    free_fd_map(RpcPtr<fd_map>(map));
  }
}

}  // namespace

int ravix_invoke_process_create(invoke_process** proc) {
  *proc = malloc_make<invoke_process>().release();
  return *proc ? OMN_SUCCESS : RAVIX_FAIL(OMN_ERR_NOMEMORY, "Error 0x%x: %s failed\n", __func__);
}

void ravix_invoke_process_destroy(invoke_process* proc) {
  if (!proc) return;
  const MallocPtr<invoke_process> owner(proc);
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s called fds %d", __func__, proc->fd_count.load());
  ScopedLock lock(proc->lock);
  free_maps(proc->live);
  static_map_free(RpcPtr<static_map>(proc->protected_map));
  lock.unlock();
  ravix_unmap_persistent_header(*proc);
}

int ravix_invoke_set_qos_latency(invoke_process* proc, int32_t latency) {
  if (!proc) return fail(OMN_ERR_BADPTR);
  proc->qos_latency = latency;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: set to %d", __func__, latency);
  return OMN_SUCCESS;
}

int ravix_invoke_update_poll_mode(invoke_process* proc, uint32_t enable, uint32_t timeout) {
  if (!proc) return fail(OMN_ERR_BADPTR);
  proc->poll_timeout = enable ? timeout : 0;
  proc->poll_mode = enable != 0;
  return OMN_SUCCESS;
}

int ravix_set_cache_attr(invoke_process* proc, uint32_t selector, uint32_t attribute) {
  if (!proc) return fail(OMN_ERR_BADPTR);
  if (!is_cache_attribute(attribute))
    return RAVIX_FAIL(OMN_ERR_BADATTRIBUTE, "Error 0x%x: %s failed\n", __func__);
  cache_attr(*proc, selector) = attribute;
  return OMN_SUCCESS;
}

int ravix_get_cache_attr(invoke_process* proc, uint32_t selector, uint8_t* attribute) {
  if (!proc || !attribute) return fail(OMN_ERR_BADPTR);
  *attribute = cache_attr(*proc, selector);
  return OMN_SUCCESS;
}

int ravix_invoke_set_secure_state(invoke_process* proc, const uint64_t* iova, uint32_t state) {
  if (!proc) return fail(OMN_ERR_BADPTR);
  if (iova) process_secure_sid = iova_stream_id(*iova);
  proc->secure_state = state;
  return OMN_SUCCESS;
}

int ravix_invoke_mmap_get_cpz_phys(invoke_process* proc, uint32_t size, uint64_t* physical) {
  if (!proc || !physical) return fail(OMN_ERR_BADPTR);
  ScopedLock lock(proc->lock);
  const static_map* map = proc->protected_map;
  if (!map || map->end - map->start != size)
    return RAVIX_FAIL(OMN_ERR_NOSUCH, "Error 0x%x: %s failed\n", __func__);
  *physical = map->start;
  return OMN_SUCCESS;
}

}  // namespace ravix
