// What a walk over a heap can tell.
#include <algorithm>
#include <tuple>

#include "engine/assertion.h"
#include "engine/walk.h"

namespace ravix::hprt {
namespace {

// Calls `visit(header, where)` for each used block and free run, until it gives false.
template <typename Visit>
void for_each_block(mem_heap_type& heap, Visit visit) {
  mem_heap_block_iterator iterator{&heap};
  Block header;
  // The visitor gets a copy of the header, and the block's own address beside it for when the
  // place matters. The walk takes no lock, so the caller must hold the heap's.
  while (mem_heap_block_iterator_next(&iterator, &header, true) && visit(header, iterator.mBlock)) {
  }
}

void add_to_totals(mem_heap_totals& totals, const Block& header) {
  const uint32_t size = mem_get_block_logical_size(&header);
  ++totals.current_block_count;
  totals.header_bytes += sizeof(Block);
  if (header.is_free()) {
    totals.free_bytes += size;
    totals.largest_free_block = std::max(totals.largest_free_block, size);
  } else {
    ++totals.used_block_count;
    totals.used_bytes += size;
    totals.slack_bytes += header.slack();
  }
}

bool expect_consistent(const mem_heap_type& heap, const mem_heap_totals& totals) {
  // The byte sums must match the heap's own counters exactly, while the block count is only held
  // between 1 and total_blocks.
  return expect(totals.used_bytes == heap.used_bytes,
                "totals->used_bytes == heap_ptr->used_bytes") &&
         expect(totals.current_block_count >= 1, "totals->current_block_count >= 1") &&
         expect(totals.current_block_count <= heap.total_blocks,
                "totals->current_block_count <= heap_ptr->total_blocks") &&
         expect(totals.total_physical_bytes == heap.total_bytes,
                "totals->total_physical_bytes == heap_ptr->total_bytes");
}

bool expect_buffer(const mem_heap_type* heap, const void* buffer, uint32_t count) {
  return expect(heap, "heap_ptr") && expect(buffer, "buf") && expect(count >= 1, "num_blocks >= 1");
}

}  // namespace

void mem_heap_get_totals(mem_heap_type* heap, mem_heap_totals* totals) {
  if (!expect(heap, "heap_ptr") || !expect(totals, "totals")) return;
  // The lock is held over the whole walk, so the totals belong to one moment. A walk cannot find
  // the peak or the largest request, so these are copied from the heap, and the assignment sets
  // the other totals to zero.
  HeapLock lock(*heap);
  *totals = {.peak_used_bytes = heap->peak_used_bytes, .largest_request = heap->largest_request};
  for_each_block(*heap, [&](const Block& header, Block*) {
    add_to_totals(*totals, header);
    return true;
  });
  // Each block is split into header, used or free bytes, and slack, so these four sums together
  // should cover the sections completely.
  totals->total_physical_bytes =
      totals->header_bytes + totals->used_bytes + totals->free_bytes + totals->slack_bytes;
  std::ignore = expect_consistent(*heap, *totals);
}

void mem_heap_get_freeblock_info(mem_heap_type* heap, uint32_t count, uint32_t* sizes) {
  if (!expect_buffer(heap, sizes, count)) return;
  HeapLock lock(*heap);
  std::fill_n(sizes, count, 0);
  for_each_block(*heap, [&](const Block& header, Block*) {
    if (header.is_free()) {
      // The array holds the largest sizes so far, unsorted, and a new size replaces the smallest
      // if it is larger. With a count of 2, free sizes 64, 32 and 128 give {64, 0}, {64, 32} and
      // then {64, 128}. Places that are not needed stay 0.
      uint32_t& smallest = *std::min_element(sizes, sizes + count);
      smallest = std::max(smallest, mem_get_block_logical_size(&header));
    }
    return true;
  });
}

void mem_heap_get_alloc_info(mem_heap_type* heap, uint32_t count, AllocationRecord* records) {
  if (!expect_buffer(heap, records, count)) return;
  HeapLock lock(*heap);
  std::fill_n(records, count, AllocationRecord{});
  uint32_t filled = 0;
  for_each_block(*heap, [&](const Block& header, Block* block) {
    if (!header.is_free()) {
      // This write is in range because expect_buffer demands a count of at least 1 and the walk
      // stops once the records are full.
      records[filled++] = {dsp_address(block), mem_get_block_logical_size(&header), header.caller};
    }
    return filled < count;
  });
}

uint32_t mem_heap_used(mem_heap_type* heap) {
  if (!heap) return 0;
  HeapLock lock(*heap);
  return heap->used_bytes;
}

uint32_t mem_heap_consumed(mem_heap_type* heap) {
  if (!heap) return 0;
  HeapLock lock(*heap);
  // total_blocks counts free blocks too, so their overhead is included. With 1000 bytes used, 3
  // blocks and an overhead of 16, the result is 1048.
  return heap->used_bytes + mem_heap_overhead(heap) * heap->total_blocks;
}

uint32_t mem_heap_peak(mem_heap_type& heap) {
  HeapLock lock(heap);
  return heap.peak_used_bytes;
}

}  // namespace ravix::hprt
