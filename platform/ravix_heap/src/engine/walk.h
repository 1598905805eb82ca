// Walking a heap's blocks, and the queries built on the walk. Every header stepped on is checked.
#pragma once

#include <cstdint>

#include "engine/heap.h"

namespace ravix::hprt {

// The caller of the following holds the heap's lock.

// Visits the sections in slot order, and each one's blocks in address order.
struct mem_heap_block_iterator {
  mem_heap_type* mAllocator;
  Block* mBlock;  // nullptr before the first step; after a merged run, its last block
  uint32_t section;
};

void mem_heap_block_iterator_init(mem_heap_block_iterator* iterator, mem_heap_type* heap);
void mem_heap_block_iterator_reset(mem_heap_block_iterator* iterator);
// Copies the next header, with `merge` one for a whole run of free blocks. At the end it zeroes the
// copy and gives false, and the walk starts afresh.
bool mem_heap_block_iterator_next(mem_heap_block_iterator* iterator, Block* header, bool merge);

// Where a walk goes from a section's last block: to the heap's first block, or to the very next
// slot if that is in use.
enum class AfterSection { Wrap = 0, NextSlot = 1 };

Block* mem_get_next_block(mem_heap_type* heap, Block* block, AfterSection mode);
// Next fit. The block stays in its bin.
Block* mem_find_free_block(mem_heap_type* heap, uint32_t size);

// The size without header and slack. `header` may be a copy.
uint32_t mem_get_block_logical_size(const Block* header);
uint32_t mem_get_block_size(mem_heap_type* heap, const void* pointer);

// The following take the lock themselves.

// A run of free blocks counts as one block. Cached and quarantined blocks count as used.
struct mem_heap_totals {
  uint32_t total_physical_bytes;
  uint32_t current_block_count;
  uint32_t used_block_count;
  uint32_t header_bytes;
  uint32_t used_bytes;
  uint32_t free_bytes;
  uint32_t slack_bytes;
  uint32_t largest_free_block;
  uint32_t peak_used_bytes;
  uint32_t largest_request;
};

// Also holds the heap's counters against the sums.
void mem_heap_get_totals(mem_heap_type* heap, mem_heap_totals* totals);

// The sizes of the `count` largest free runs, in no order; 0 in the entries left over.
void mem_heap_get_freeblock_info(mem_heap_type* heap, uint32_t count, uint32_t* sizes);

struct AllocationRecord {
  uint32_t block;
  uint32_t size;
  uint32_t caller;
};

// The first `count` used blocks; zeros in the records left over.
void mem_heap_get_alloc_info(mem_heap_type* heap, uint32_t count, AllocationRecord* records);

// Both give 0 for no heap. Consumed is used plus all headers.
uint32_t mem_heap_used(mem_heap_type* heap);
uint32_t mem_heap_consumed(mem_heap_type* heap);
// The most that has been used at one time.
[[nodiscard]] uint32_t mem_heap_peak(mem_heap_type& heap);

constexpr uint32_t mem_heap_overhead(const mem_heap_type*) { return sizeof(Block); }
constexpr uint32_t mem_heap_get_chunk_size() { return kMinChunkSize; }

}  // namespace ravix::hprt
