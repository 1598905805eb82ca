/*
 * Keeps one counter, ready before any constructor runs and read relaxed because it guards no other
 * data.
 */
#include "heaps/failures.h"

#include "base/heap.h"

namespace ravix {

constinit std::atomic<uint32_t> hprt::failed_requests = 0;

uint32_t heap_failures() { return hprt::failed_requests.load(std::memory_order_relaxed); }

}  // namespace ravix
