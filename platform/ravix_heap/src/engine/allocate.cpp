// Finding a block for a request.
#include <cstring>

#include "base/log.h"
#include "engine/bins.h"
#include "engine/carving.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/statistics.h"

namespace ravix::hprt {

constinit std::atomic<AllocationFailedFn> mem_allocator_failed_hook;

namespace {

// An untouched heap's one header follows from its counters, whatever has been written over it.
void restore_only_block(mem_heap_type& heap) {
  Block& block = *heap.first_block;
  block = {.flags = Block::kFree | Block::kFirst | Block::kLast, .forw_offset = heap.total_bytes};
  seal_free(heap, block);
}

Block* take_from_cache(mem_heap_type& heap, Demand demand) {
  if (heap.cache.bytes == 0 || demand.block_size > heap.cache.largest) return nullptr;
  Block* block = findNRemoveFreeBlockInObjCacheBINs(heap, demand.block_size);
  if (!block) return nullptr;
  account_request(heap, block->used_size(), demand.used_size);
  block->set_used_size(demand.used_size);
  return block;
}

void watch_for_low_heap(mem_heap_type& heap) {
  heap.largest_free_block = findLargestBlockSize(heap);
  if (heap.low_heap_signalled || !heap.callbacks.low_heap ||
      heap.largest_free_block >= heap.thresholds.low_heap) {
    return;
  }
  // Set first, since the callback may allocate.
  heap.low_heap_signalled = true;
  heap.callbacks.low_heap(&heap);
}

Block* take_from_bins(mem_heap_type& heap, Demand demand) {
  Block* block = findNRemoveFreeBlockInBINs(heap, demand.block_size);
  if (!block || !expect(block->forw_offset > 0, "forw_offset > 0")) return nullptr;

  mem_heap_section& section = heap.section_of(*block);
  if (section.whole_block) {
    demand.used_size = block->forw_offset - kMinChunkSize;
  } else if (block->forw_offset > demand.block_size) {
    if (!memheap_addNodeToBin(heap, split(heap, *block, demand.block_size))) return nullptr;
  }
  block->set_used_size(demand.used_size);
  block->owner.marker = heap.debug.marker;
  clear_trailer(*block);

  section.num_used += block->forw_offset;
  heap.next_block = block;
  if (block->section_index == heap.last_added_section) heap.last_added_section = 0;
  account_request(heap, 0, demand.used_size);
  return expect_usage_fits(heap) ? block : nullptr;
}

struct Attempt {
  void* data = nullptr;
  uint32_t unmet_size = 0;  // set when the request was sound but found no room
};

Attempt try_allocate(mem_heap_type& heap, uint32_t size, const FrameRecord& frame) {
  HeapLock lock(heap);
  const std::optional<Demand> demand = demand_of(heap, size);
  if (!demand || !expect_running(&heap)) return {};
  if (heap.total_blocks == 1 && heap.used_bytes == 0) restore_only_block(heap);

  Block* block = take_from_cache(heap, *demand);
  const bool from_bins = !block;
  if (from_bins) block = take_from_bins(heap, *demand);
  if (!block) return {.unmet_size = demand->used_size};

  seal_used(heap, *block);
  memheap_updatestats(heap, *block, Usage::Allocated);
  record_caller(heap, *block, frame);
  // Last, so that the callback finds the heap whole.
  if (from_bins) watch_for_low_heap(heap);
  return {.data = block->data()};
}

AllocationFailedFn failure_callback(mem_heap_type& heap) {
  HeapLock lock(heap);
  return heap.callbacks.allocation_failed;
}

[[gnu::cold, gnu::noinline]] void* allocate_after_failure(mem_heap_type& heap, uint32_t size,
                                                          uint32_t unmet_size,
                                                          const FrameRecord& frame) {
  if (const AllocationFailedFn callback = failure_callback(heap)) {
    callback(&heap, unmet_size);
    if (void* data = try_allocate(heap, size, frame).data) return data;
  }
  if (const AllocationFailedFn hook = mem_allocator_failed_hook) hook(&heap, unmet_size);
  return nullptr;
}

}  // namespace

[[gnu::flatten]] void* allocate(mem_heap_type& heap, uint32_t size, const FrameRecord& frame) {
  if (size == 0) return nullptr;
  const Attempt attempt = try_allocate(heap, size, frame);
  if (attempt.unmet_size == 0) return attempt.data;
  return allocate_after_failure(heap, size, attempt.unmet_size, frame);
}

void* mem_malloc(mem_heap_type* heap, uint32_t size) {
  return expect(heap, "heap_ptr != NULL") ? allocate(*heap, size, HPRT_THIS_FRAME()) : nullptr;
}

void* mem_calloc(mem_heap_type* heap, uint32_t count, uint32_t size) {
  if (!fits_u32(uint64_t{count} * size)) {
    RAVIX_LOG(ZAL_LOG_HIGH, " mem_calloc_debug() Integer overflow elt_count = %d elt_size =%d",
              count, size);
    return nullptr;
  }
  if (!expect(heap, "heap_ptr != NULL")) return nullptr;
  void* data = allocate(*heap, count * size, HPRT_THIS_FRAME());
  return data ? memset(data, 0, count * size) : nullptr;
}

void mem_malloc_failed(mem_heap_type* heap, uint32_t size) {
  RAVIX_LOG(ZAL_LOG_ERROR, "mem_malloc heap 0x%x failed to allocate %d bytes", heap, size);
}

}  // namespace ravix::hprt
