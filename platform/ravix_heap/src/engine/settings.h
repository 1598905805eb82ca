// A heap's settings. Each call takes the heap's lock, and refuses a NULL heap or record.
#pragma once

#include <cstdint>

#include "engine/heap.h"

namespace ravix::hprt {

// What the setters give. A refused call changes nothing, unless it says otherwise.
inline constexpr int kAccepted = 0;
inline constexpr int kRefused = 1;
inline constexpr int kAlreadyRegistered = 2;

// A NULL callback leaves the heap's own. A heap without thresholds gets defaults.
int mem_heap_register_callbacks(mem_heap_type* heap, const mem_heap_callbacks* callbacks);
// Neither mark may be 0.
int mem_heap_set_thresholds(mem_heap_type* heap, const mem_heap_thresholds* thresholds);
int hprt_set_recycle_thresholds(mem_heap_type* heap, uint64_t min, uint64_t max);

int mem_objcache_create(mem_heap_type* heap, uint32_t limit, uint32_t largest);
// Frees the cached blocks.
[[gnu::noinline]] int mem_objcache_delete(mem_heap_type* heap);

int mem_heap_set_caller_level(mem_heap_type* heap, uint32_t level);
int hprt_set_call_stack_num(mem_heap_type* heap, uint32_t depth);
// Takes a LeakMode other than Off.
int hprt_enable_leak_detect(mem_heap_type* heap, uint32_t mode);
// Opens the next marker and gives its instance.
uint16_t hprt_heap_set_instance_num(mem_heap_type* heap);

// The quarantine's limits. 0 is refused.
int mem_heap_set_uaf_size_lim(mem_heap_type* heap, uint32_t bytes);
int mem_heap_set_uaf_len_lim(mem_heap_type* heap, uint32_t blocks);
int mem_heap_set_uaf_trigger_len(mem_heap_type* heap, uint32_t blocks);
int mem_heap_set_uaf_trigger_periodic(mem_heap_type* heap, uint32_t microseconds);  // instead
// Either may be 0, which leaves that limit as it is.
int mem_heap_set_uaf_block_size_lim(mem_heap_type* heap, uint32_t min, uint32_t max);
// Applies every word that its own setter accepts, and is refused if any is not.
int mem_heap_set_uaf_config(mem_heap_type* heap, const uaf_config* config);

// Allows the quarantine for a heap; mem_enable_uaf then registers the heap with it.
int mem_heap_enable_uaf(mem_heap_type* heap, uint32_t on);
int mem_enable_uaf(mem_heap_type* heap);
// For the teardown, with no lock held. False after an assertion.
[[nodiscard]] bool leave_quarantine(mem_heap_type& heap);

}  // namespace ravix::hprt
