// Making, splitting and joining blocks. The caller holds the heap's lock and seals the headers.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/assertion.h"
#include "engine/heap.h"

namespace ravix::hprt {

// The header of a free block that is in no bin. A trailer left by an earlier block is spoilt.
[[nodiscard]] inline bool mem_init_block_header(Block* block, uint32_t size) {
  if (!expect(block, "block_ptr") ||
      !expect(size >= kMinChunkSize, "size >= sizeof(freeBlockList)")) {
    return false;
  }
  *block = {.flags = Block::kFree, .forw_offset = size};
  if (mem_block_trailer* trailer = trailer_of(*block)) trailer->forw_offset = 0;
  return true;
}

// Moves the section's end mark, if `from` has it.
inline void pass_last_mark(mem_heap_type& heap, Block& from, Block& to) {
  if (!from.is_last()) return;
  from.clear_flags(Block::kLast);
  to.set_flags(Block::kLast);
  heap.section_of(to).last_block = &to;
}

// Cuts a block that is in no bin down to `size`, and gives the rest, which is marked free
// and has yet to be linked.
[[nodiscard]] inline Block& split(mem_heap_type& heap, Block& block, uint32_t size) {
  Block& rest = *block.at(size);
  // Field by field: zeroing the header first would stall the reads that follow at once.
  rest.section_index = block.section_index;
  rest.flags = Block::kFree;
  rest.forw_offset = block.forw_offset - size;
  block.forw_offset = size;
  pass_last_mark(heap, block, rest);
  ++heap.total_blocks;
  return rest;
}

// The same for a used block. The rest is a used block of its own, which belongs to no thread.
[[nodiscard]] inline Block& split_used(mem_heap_type& heap, Block& block, uint32_t size) {
  Block& rest = split(heap, block, size);
  rest.clear_flags(Block::kFree);
  rest.caller = 0;
  rest.owner = {};
  return rest;
}

// Extends a block over the one that follows it. Neither is in a bin.
inline void join(mem_heap_type& heap, Block& block, Block& follower) {
  block.forw_offset += follower.forw_offset;
  pass_last_mark(heap, follower, block);
  erase_header(follower);
  --heap.total_blocks;
}

// Accounts for a used block that now stands for `size` bytes instead of `old_size`.
inline void account_request(mem_heap_type& heap, uint32_t old_size, uint32_t size) {
  heap.used_bytes += size - old_size;
  heap.peak_used_bytes = std::max(heap.peak_used_bytes, heap.used_bytes);
  heap.largest_request = std::max(heap.largest_request, size);
}

}  // namespace ravix::hprt
