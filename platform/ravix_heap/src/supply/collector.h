// A descriptor's collector: the thread that gives released memory back to the application
// processor.
//
// The releasing thread only queues it. Giving it back is a reverse call, and that thread holds a
// heap's lock and may be the listener itself.
#pragma once

#include <cstdint>

#include "base/assert.h"
#include "base/heap.h"
#include "base/panic.h"
#include "supply/descriptor.h"

namespace ravix::hprt {

// For what cannot go wrong with memory, unless the PD is being taken down around it.
inline void stop_unless_exiting(int code = 0) {
  if (!is_process_exiting(code)) RAVIX_FATAL("Assertion 0 failed");
}

[[nodiscard]] int add_gc_node(mem_heap_desc& desc, uint32_t address, uint32_t size, PageType type);

// These two want the descriptor's lock held. Of equal sizes, the oldest counts as the largest.
[[nodiscard]] mem_gc_node* largest_queued(const Collector& collector);
[[nodiscard]] RpcPtr<mem_gc_node> dequeue(Collector& collector, mem_gc_node& node);

// Wakes the collector if less than the recycle minimum is queued.
void ask_for_map_ahead(mem_heap_desc& desc);
[[nodiscard]] bool collector_stopped(mem_heap_desc& desc);

// The threads' bodies. The first gives everything back, oldest first; the second keeps between the
// recycle minimum and maximum queued, for growth to take.
void mem_gc_thread_run(void* desc);
void mem_gc_thread_run_configurable(void* desc);

// Succeeds also when the collector runs already.
[[nodiscard]] int mem_gc_thread_initialize(mem_heap_desc& desc, const char* name,
                                           void (*body)(void*));
[[nodiscard]] int start_user_heap_collector();
[[nodiscard]] int start_loader_collector();
// What is still queued then stays queued.
void gc_thread_disable(mem_heap_desc& desc);

}  // namespace ravix::hprt
