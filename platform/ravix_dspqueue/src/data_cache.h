// The data cache, which the application processor does not see.
#pragma once

#include <atomic>

#include "base/arithmetic.h"
#include "dsp_ptr.h"
#include "kavo/memory.h"

namespace ravix::queues {

// Each operation covers whole lines, and is complete when it returns.
struct DataCache {
  static constexpr uint32_t kLineSize = 32;

  static void maintain(uint32_t address, uint32_t size, uint32_t operation) {
    const uint32_t first = align_down(address, kLineSize);
    kavo_mem_cache_clean(first, align_up(address + size, kLineSize) - first, operation,
                         KAVO_DCACHE);
  }

  static void invalidate(const void* bytes, size_t size) {
    maintain(dsp_address(bytes), size, KAVO_CACHE_INVALIDATE);
  }
  static void clean(const void* bytes, size_t size) {
    maintain(dsp_address(bytes), size, KAVO_CACHE_CLEAN);
  }
  static void barrier() { kavo_mem_barrier(); }

  static void publish(std::atomic<uint32_t>& word, uint32_t value) {
    word.store(value, std::memory_order_release);
    clean(&word, sizeof(word));
  }
};

}  // namespace ravix::queues
