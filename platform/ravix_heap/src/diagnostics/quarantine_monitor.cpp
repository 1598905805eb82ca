// The thread that verifies a quarantine's blocks and releases the oldest.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "base/thread.h"
#include "diagnostics/quarantine_entry.h"
#include "engine/checks.h"

namespace ravix::hprt {
namespace {

constexpr char kThreadName[] = "UAF MONITORING THREAD";
constexpr uint32_t kStackSize = 4 * kKiB;
constexpr uint32_t kShortestPeriodUs = 100;  // Kavo's shortest timed wait

// The checksums are taken without the heap's lock. Only the newest block's link can change
// meanwhile, and the pass ends with that block.
void uaf_verify_all_ql_nodes(uaf_quarantine_entry& entry) {
  ScopedLock pass(entry.mutex);
  const auto [first, last] = [&] {
    HeapLock lock(*entry.heap);
    entry.release_pending = kavo_signal_get(&entry.signal) & kReleaseRequest;
    return std::pair(entry.first, entry.last);
  }();
  for (Block* block = first; block && !entry.release_pending; block = next_kept(*block)) {
    uaf_poison_trap_check(entry, block);
    if (block == last) break;
  }
}

// The first block that need not go for the quarantine to be within its limits, or else the newest.
Block* last_to_release(const uaf_quarantine_entry& entry) {
  const mem_heap_type& heap = *entry.heap;
  uint32_t bytes = entry.queued_bytes;
  uint32_t count = entry.count;
  Block* block = entry.first;
  while (block != entry.last && (bytes >= byte_limit(heap) || count > heap.debug.uaf.qlenlim)) {
    if (!block || !is_intact_used(heap, *block)) uaf_raise_exception(UafError::BadHeader);
    bytes -= block->forw_offset;
    --count;
    block = next_kept(*block);
  }
  return block;
}

// The heap stays locked throughout, which holds the freeing threads back until there is room again.
void uaf_dump_node_from_list(uaf_quarantine_entry& entry) {
  ScopedLock pass(entry.mutex);
  HeapLock lock(*entry.heap);
  kavo_signal_clear(&entry.signal, kReleaseRequest);
  if (entry.first) uaf_fast_dispose_quarantine(entry, entry.first, last_to_release(entry));
}

// 0 when the period has passed without any.
uint32_t wait_for_requests(uaf_quarantine_entry& entry) {
  constexpr uint32_t kAny = kVerifyRequest | kReleaseRequest;
  const uint32_t period = debug_settings(*entry.heap).uaf.qtritime;
  if (period == 0) return kavo_signal_wait(&entry.signal, kAny, KAVO_SIGNAL_WAIT_ANY);
  uint32_t requests = 0;
  kavo_signal_wait_timed(&entry.signal, kAny, KAVO_SIGNAL_WAIT_ANY, &requests,
                         std::max(period, kShortestPeriodUs));
  return requests;
}

void uaf_monitor_thread_run(void* argument) {
  if (!argument) uaf_raise_exception(UafError::NoEntry);
  auto& entry = *static_cast<uaf_quarantine_entry*>(argument);
  while (entry.running) {
    const uint32_t requests = wait_for_requests(entry);
    RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "%s %d signal %lu ", __func__, __LINE__, requests);
    if (requests & kReleaseRequest) {
      uaf_dump_node_from_list(entry);
      RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "%s %d Removal done ", __func__, __LINE__);
    }
    if (requests != kReleaseRequest) {
      kavo_signal_clear(&entry.signal, kVerifyRequest);
      uaf_verify_all_ql_nodes(entry);
      RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "%s %d Verification done ", __func__, __LINE__);
    }
  }
}

void release_monitor(uaf_quarantine_entry& entry) {
  kavo_signal_destroy(&entry.signal);
  free(std::exchange(entry.monitor_stack, nullptr));
}

}  // namespace

void uaf_monitor_thread_init(uaf_quarantine_entry& entry) {
  const uaf_config config = debug_settings(*entry.heap).uaf;
  if (entry.running || (config.qtritime == 0 && config.qtrilen == 0)) return;
  entry.monitor_stack = malloc(kStackSize);
  if (!entry.monitor_stack) return;

  kavo_signal_init(&entry.signal);
  entry.running = true;
  if (start_thread_for_callers(entry.monitor,
                               {kThreadName, entry.monitor_stack, kStackSize, kDefaultPriority},
                               uaf_monitor_thread_run, &entry) != KAVO_EOK) {
    entry.running = false;
    return release_monitor(entry);
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "%s %d uaf_monitor_thread_init Initialized ", __func__, __LINE__);
}

void stop_monitor(uaf_quarantine_entry& entry) {
  // Cleared before the signal, or the monitor could take that for a request and wait again.
  if (!entry.running.exchange(false)) return;
  entry.release_pending = true;
  kavo_signal_set(&entry.signal, kVerifyRequest);
  kavo_thread_join(entry.monitor, nullptr);
  release_monitor(entry);
}

}  // namespace ravix::hprt
