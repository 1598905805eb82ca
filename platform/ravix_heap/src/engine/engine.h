// The heap engine: starting heaps, giving them memory, and allocating from them.
//
// The engine has no error codes, and never grows a heap: NULL tells the owner to. Misuse and damage
// are assertions, which end the PD.
#pragma once

#include <cstdint>

#include "engine/heap.h"

namespace ravix::hprt {

using AllocationFailedFn = void (*)(mem_heap_type* heap, uint32_t size);

// Does nothing to a heap that runs already. `on_failure` may be nullptr.
void mem_init_heap(mem_heap_type* heap, void* region, uint32_t size, AllocationFailedFn on_failure);
// A heap that still has blocks in use gives up its slot in the table, but is left as it is.
void mem_deinit_heap(mem_heap_type* heap);

inline constexpr uint32_t kSectionWholeBlock = 1;
inline constexpr uint32_t kSectionForAllocation = 2;  // counts one allocation in progress

void mem_heap_add_section(mem_heap_type* heap, void* region, uint32_t size, uint32_t flags);
// Counts one allocation in progress more, or one fewer.
void hprt_heap_update_malloc_in_progress(mem_heap_type* heap, bool up);

// Each of these records its caller's caller with the block: the code that called the entry point.
// So entry points call them directly, and they are never inlined.
[[gnu::noinline]] void* mem_malloc(mem_heap_type* heap, uint32_t size);
[[gnu::noinline]] void* mem_calloc(mem_heap_type* heap, uint32_t count, uint32_t size);
[[gnu::noinline]] void* mem_memalign(mem_heap_type* heap, uint32_t alignment, uint32_t size);
// A size of 0 frees the block. After any other NULL the block is as it was.
[[gnu::noinline]] void* mem_realloc(mem_heap_type* heap, void* pointer, uint32_t size);
[[gnu::noinline]] void mem_free(mem_heap_type* heap, void* pointer);

// The same under the names that code with a heap of its own uses.
void* malloc_int(mem_heap_type* heap, uint32_t size);
void* calloc_int(mem_heap_type* heap, uint32_t count, uint32_t size);
void* memalign_int(mem_heap_type* heap, uint32_t alignment, uint32_t size);
void* realloc_int(mem_heap_type* heap, void* pointer, uint32_t size);
void free_int(mem_heap_type* heap, void* pointer);

// When set, hears of every allocation that found no room, in any heap.
extern std::atomic<AllocationFailedFn> mem_allocator_failed_hook;
// A hook that logs.
void mem_malloc_failed(mem_heap_type* heap, uint32_t size);

// These two switch a heap's locking on, as it is from the start, and off.
void mem_heap_init_lock_free_fns(mem_heap_type* heap);
int mem_heap_set_no_lock(mem_heap_type* heap);  // gives 1; the owner must then serialise
// A PD has only one kind of lock, so these change nothing and give 0.
int mem_heap_set_int_lock(mem_heap_type* heap);
int mem_heap_set_task_lock(mem_heap_type* heap);
int mem_heap_set_crit_sect(mem_heap_type* heap);

// Writes a magic of 2 or 4 bytes. They are constant, so that dump tools can check headers.
void mem_heap_get_random_num(void* out, uint32_t size);

}  // namespace ravix::hprt
