/*
 * Cuts one region into the user, framework and general heaps, then opens the gates of the general
 * and user heaps. The statistics, the quarantine and the collector threads follow only after that,
 * because they may need a working heap or the log. init_descriptor also serves the LLC heap, which
 * is started separately.
 */
#include "heaps/start.h"

#include "base/error.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "engine/statistics.h"
#include "kavo/system.h"
#include "supply/collector.h"
#include "supply/growth.h"

namespace ravix::hprt {

namespace {

constexpr uint32_t kFrameworkHeapSize = 512 * kKiB;
constexpr uint32_t kGeneralHeapSize = 512 * kKiB;
// Below the smallest section, so that any that falls empty is released.
constexpr uint32_t kSectionReleaseMark = kMiB - 1;

// Heaps grow when an allocation fails, not ahead of it.
int low_user_heap(mem_heap_type*) { return 0; }

// Nothing in here may allocate or log: the gate is still shut, and it would wait for itself.
int build_heaps() {
  auto* region = static_cast<std::byte*>(sys_sbrk(1));
  if (!region || reinterpret_cast<intptr_t>(region) == -1) return fail(OMN_ERR_BADPTR);
  // The region's first word holds its size. It has to be read before the user heap is laid over
  // the same bytes.
  const uint32_t size = *reinterpret_cast<const uint32_t*>(region);
  // A region of exactly 1 MiB is refused as well, since nothing would be left for the user heap.
  if (size <= kFrameworkHeapSize + kGeneralHeapSize) return fail(OMN_ERR_BADSIZE);
  // Of 8 MiB, the user heap gets the first 7, the framework heap starts at 7 MiB and the general
  // heap at 7.5 MiB.
  const uint32_t user_size = size - kFrameworkHeapSize - kGeneralHeapSize;

  uHeap.heap_id = HeapId::User;
  init_descriptor(uHeap, region, user_size, low_user_heap);
  mem_init_heap(&rpcHeap, region + user_size, kFrameworkHeapSize, nullptr);
  threadStackPool.heap_id = HeapId::General;
  init_descriptor(threadStackPool, region + size - kGeneralHeapSize, kGeneralHeapSize,
                  low_user_heap);
  return OMN_SUCCESS;
}

int start_heaps() {
  RAVIX_TRY(build_heaps());
  threadStackPool.start.open();
  uHeap.start.open();

  // The result is dropped: without a table, memheap_updatestats counts nothing and allocation goes
  // on.
  memheap_collect_heap_statistics(&uHeap.engine);
  register_with_quarantine();
  RAVIX_TRY(start_user_heap_collector());
  return mem_gc_thread_initialize(threadStackPool, "gc_thread_stack", mem_gc_thread_run);
}

}  // namespace

void init_descriptor(mem_heap_desc& desc, void* region, uint32_t size,
                     int (*low_heap)(mem_heap_type*)) {
  desc.grow_size = kDefaultGrowSize;
  kavo_sem_init(&desc.collector.wake);
  // The engine must be set up before the callbacks and thresholds are put into it.
  mem_init_heap(&desc.engine, region, size, nullptr);
  const mem_heap_callbacks callbacks{.low_heap = low_heap, .shrink = shrink_heap};
  mem_heap_register_callbacks(&desc.engine, &callbacks);
  const mem_heap_thresholds marks{.low_heap = size - 1, .section_release = kSectionReleaseMark};
  mem_heap_set_thresholds(&desc.engine, &marks);
}

void register_with_quarantine() {
  // A refusal is only logged, so the heaps start without the quarantine.
  if (mem_enable_uaf(&uHeap.engine) != kAccepted) HEAP_LOG("UAF Detection enablement failed\n");
}

int mem_alloc_init() {
  const int code = start_heaps();
  if (code == OMN_SUCCESS) return code;
  HEAP_LOG("Err 0x%x: %s failed (mem_heap_init %u) (tidK 0x%x)\n", code, __func__,
           uHeap.start.state(), kavo_thread_get_id());
  // start_heaps opens this gate before its last steps, so a failure in one of those has to shut it
  // again.
  threadStackPool.start.close();
  return code;
}

}  // namespace ravix::hprt
