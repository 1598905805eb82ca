// The requests that the heaps could not serve, counted for heap_failures (base/heap.h).
//
// Apart from the entry points, so that a program with heaps of its own still links.
#pragma once

#include <atomic>
#include <cstdint>

namespace ravix::hprt {

extern std::atomic<uint32_t> failed_requests;

[[gnu::always_inline]] inline void count_failed_request() {
  failed_requests.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ravix::hprt
