// Resizing a block, in place where it can be.
#include <algorithm>
#include <cstring>

#include "engine/bins.h"
#include "engine/carving.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/statistics.h"
#include "engine/walk.h"

namespace ravix::hprt {
namespace {

// The seal is checked first, because the later checks rely on what the header says.
bool expect_resizable(const mem_heap_type& heap, const Block& block) {
  return expect(is_intact_used(heap, block),
                "!(INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used,pblk))", &heap, "pblk",
                &block) &&
         expect_own_block(heap, block) &&
         expect(!block.is_free(), "!(theBlock->free_flag)", &heap, "theBlock", &block) &&
         expect_not_cached(heap, block) && expect_not_quarantined(heap, block);
}

// The block's size is right already; only its slack changes.
void relabel(mem_heap_type& heap, Block& block, Demand demand) {
  // The block leaves the statistics with its old used size and returns with the new one. Restored,
  // unlike Allocated in finish_resize, keeps this from counting as a new allocation.
  memheap_updatestats(heap, block, Usage::Released);
  account_request(heap, block.used_size(), demand.used_size);
  block.set_used_size(demand.used_size);
  seal_used(heap, block);
  memheap_updatestats(heap, block, Usage::Restored);
}

// A block of a new size counts as a new allocation.
void finish_resize(mem_heap_type& heap, Block& block, Demand demand, const FrameRecord& frame) {
  block.set_used_size(demand.used_size);
  seal_used(heap, block);
  memheap_updatestats(heap, block, Usage::Allocated);
  record_caller(heap, block, frame);
}

void shrink(mem_heap_type& heap, Block& block, Demand demand, const FrameRecord& frame) {
  memheap_updatestats(heap, block, Usage::Released);
  account_request(heap, block.used_size(), demand.used_size);

  // Cutting a block of 128 bytes down to 80 leaves a tail of 48, its header included.
  Block& tail = split_used(heap, block, demand.block_size);
  seal_used(heap, tail);
  // The tail is made a used block so that release_block can take it like any other.
  // account_release will subtract its used size from used_bytes, so that size has to be added here
  // first.
  heap.used_bytes += tail.used_size();
  if (!tail.is_last() && heap.next_block == tail.end()) heap.next_block = &tail;
  finish_resize(heap, block, demand, frame);
  release_block(heap, tail, entry_caller(frame));
}

// Takes just `size` bytes of free memory from behind the block, if they are there.
Block* take_follower(mem_heap_type& heap, Block& block, uint32_t size) {
  if (block.is_last()) return nullptr;
  Block* next = mem_get_next_block(&heap, &block, AfterSection::Wrap);
  // The follower's header is absorbed as well, so its whole extent counts. To grow from 64 to 112
  // bytes takes 48: a follower of 48 is used up, and one of 80 is split and leaves 32 free.
  if (!next || !next->is_free() || next->forw_offset < size) return nullptr;
  if (!findNRemoveFreeBlockInBINs(heap, *next)) return nullptr;

  if (next->forw_offset == size) {
    // This trailer lies right below the next block, where free_predecessor would look for a free
    // neighbour.
    clear_trailer(*next);
  } else {
    Block& rest = split(heap, *next, size);
    if (!rest.is_last() && heap.next_block == rest.end()) heap.next_block = &rest;
    if (!memheap_addNodeToBin(heap, rest)) return nullptr;
  }
  heap.largest_free_block = findLargestBlockSize(heap);
  // The follower's header is about to vanish into the grown block, so next_block must not stay on
  // it.
  if (heap.next_block == next) heap.next_block = next->is_last() ? heap.first_block : next->end();
  return next;
}

bool grow(mem_heap_type& heap, Block& block, Demand demand, const FrameRecord& frame) {
  // resize_in_place comes here only for a larger size, so the subtraction cannot wrap.
  Block* follower = take_follower(heap, block, demand.block_size - block.forw_offset);
  if (!follower) return false;
  memheap_updatestats(heap, block, Usage::Released);
  account_request(heap, block.used_size(), demand.used_size);
  // num_used counts whole extents with their headers, just as account_release subtracts them.
  heap.section_of(block).num_used += follower->forw_offset;
  join(heap, block, *follower);
  if (!expect_usage_fits(heap) ||
      !expect(block.forw_offset == demand.block_size, "theBlock->forw_offset == actualSize")) {
    return false;
  }
  block.owner.marker = heap.debug.marker;
  finish_resize(heap, block, demand, frame);
  return true;
}

bool resize_in_place(mem_heap_type& heap, Block& block, Demand demand, const FrameRecord& frame) {
  if (demand.block_size > block.forw_offset) return grow(heap, block, demand, frame);
  if (demand.block_size < block.forw_offset) {
    shrink(heap, block, demand, frame);
  } else {
    relabel(heap, block, demand);
  }
  return true;
}

// What is left to do once the lock is released.
struct Outcome {
  // This is the result when to_move is null. It is null itself when a check failed or the size was
  // refused.
  void* settled = nullptr;
  Block* to_move = nullptr;
  uint32_t new_size = 0;
  uint32_t copy_size = 0;
};

Outcome try_resize(mem_heap_type& heap, void* pointer, uint32_t size, const FrameRecord& frame) {
  HeapLock lock(heap);
  heap.history.last_released = pointer;
  const AlignedPointerRecord* record = aligned_record_of(heap, pointer);
  Block& block = *Block::of(record ? record->data.get() : pointer);
  const std::optional<Demand> demand = demand_of(heap, size);
  if (!expect_resizable(heap, block) || !demand) return {};
  // An aligned pointer may lie some way into its block, so such a block is moved even when it
  // would fit.
  if (!record && resize_in_place(heap, block, *demand, frame)) return {.settled = pointer};

  // Off the owner's count for now, so that its peak does not take in both blocks.
  memheap_updatestats(heap, block, Usage::Released);
  // The used size counts from the start of the data, but the copy starts at the pointer. With 200
  // bytes used and a pointer 64 bytes in, at most 136 are copied.
  const uint32_t lead = dsp_address(pointer) - dsp_address(block.data());
  return {.to_move = &block,
          .new_size = demand->used_size,
          .copy_size = std::min(size, block.used_size() - lead)};
}

void* move(mem_heap_type& heap, void* pointer, const Outcome& plan, const FrameRecord& frame) {
  // The old block is still marked used here, so its contents stay in place until they are copied.
  void* moved = allocate(heap, plan.new_size, frame);
  if (moved) memcpy(moved, pointer, plan.copy_size);

  HeapLock lock(heap);
  // This undoes the Released of try_resize. After a failed allocation the caller still owns the
  // old block, and after a good one deallocate takes it off the count again.
  memheap_updatestats(heap, *plan.to_move, Usage::Restored);
  if (moved) deallocate(heap, pointer, frame);
  return moved;
}

}  // namespace

void* mem_realloc(mem_heap_type* heap, void* pointer, uint32_t size) {
  const FrameRecord& frame = HPRT_THIS_FRAME();
  if (!expect_running(heap)) return nullptr;
  if (!pointer) return allocate(*heap, size, frame);
  if (!expect_first_block(*heap)) return nullptr;
  // The nullptr given here is no failure: the block has been freed.
  if (size == 0) {
    deallocate(*heap, pointer, frame);
    return nullptr;
  }
  const Outcome outcome = try_resize(*heap, pointer, size, frame);
  return outcome.to_move ? move(*heap, pointer, outcome, frame) : outcome.settled;
}

}  // namespace ravix::hprt
