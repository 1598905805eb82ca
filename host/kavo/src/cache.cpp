#include "kavo_host/cache.h"

#include <atomic>

#include "kavo/memory.h"

using namespace ravix::kavo_host;

namespace {

constinit std::atomic<CacheObserver> cache_observer = nullptr;

int maintain(const CacheCall& call) {
  kavo_mem_barrier();
  const CacheObserver observer = cache_observer.load(std::memory_order_acquire);
  return observer ? observer(call) : KAVO_EOK;
}

}  // namespace

void ravix::kavo_host::observe_cache_calls(CacheObserver observer) { cache_observer = observer; }

// A locked instruction is a full fence, costs less than mfence, and, unlike atomic_thread_fence,
// compiles under ThreadSanitizer.
void kavo_mem_barrier() { asm volatile("lock orq $0, (%%rsp)" ::: "memory", "cc"); }

int kavo_mem_cache_clean(uint32_t address, uint32_t size, uint32_t operation, uint32_t cache) {
  return cache == KAVO_DCACHE ? maintain({address, size, operation, 0}) : KAVO_EOK;
}

int kavo_mem_cache_phys_clean2(uint64_t /*physical*/, uint64_t /*size*/, uint32_t stream_id,
                               uint32_t operation) {
  return maintain({0, 0, operation, stream_id});
}
