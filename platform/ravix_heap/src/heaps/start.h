// The start of the PD's heaps, which the first allocation brings about.
#pragma once

#include <cstdint>

#include "supply/descriptor.h"

namespace ravix::hprt {

// Builds a growable heap over its first region. The caller opens its gate.
void init_descriptor(mem_heap_desc& desc, void* region, uint32_t size,
                     int (*low_heap)(mem_heap_type*));

// Registers the user heap with the quarantine, if that is switched on, and logs a refusal.
void register_with_quarantine();

// Builds the user, framework and general heaps in the PD's initial region.
int mem_alloc_init();

// Every entry point begins with one of these two: the second if it has no result to fail with.
[[nodiscard]] inline bool heaps_started(const char* entry) {
  return uHeap.start.is_open() || start_for(uHeap, mem_alloc_init, entry, "INIT_HEAP");
}

[[nodiscard]] inline bool heaps_started_noreturn(const char* entry) {
  return uHeap.start.is_open() || start_for(uHeap, mem_alloc_init, entry, "INIT_HEAP_NORETURN");
}

}  // namespace ravix::hprt
