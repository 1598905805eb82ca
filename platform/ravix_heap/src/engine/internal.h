// The steps that the engine's operations borrow from each other.
#pragma once

#include <cstdint>
#include <optional>

#include "base/arithmetic.h"
#include "engine/call_stack.h"
#include "engine/heap.h"

namespace ravix::hprt {

// What a request asks of a heap.
struct Demand {
  uint32_t used_size;  // with the call-stack record
  uint32_t block_size;
};

// Empty when the block's size would not fit 32 bits.
[[nodiscard]] inline std::optional<Demand> demand_of(const mem_heap_type& heap, uint64_t size) {
  const uint64_t used_size = size + call_stack_record_size(heap.debug.call_stack_depth);
  const uint64_t block_size = kMinChunkSize + align_up<uint64_t>(used_size, kMinChunkSize);
  if (!fits_u32(block_size)) return std::nullopt;
  return Demand{static_cast<uint32_t>(used_size), static_cast<uint32_t>(block_size)};
}

// mem_malloc and mem_free on behalf of the operation whose frame is given. They take the lock.
[[nodiscard]] void* allocate(mem_heap_type& heap, uint32_t size, const FrameRecord& frame);
void deallocate(mem_heap_type& heap, void* pointer, const FrameRecord& frame);

// The caller of all that follows holds the heap's lock.

// Gives a sealed used block to the quarantine, the object cache or the bins.
void release_block(mem_heap_type& heap, Block& block, uint32_t caller);
// Straight to the bins, merged with its free neighbours.
void return_to_bins(mem_heap_type& heap, Block& block, uint32_t caller);

// The record below a pointer that mem_memalign placed inside a whole block; nullptr for any other.
[[nodiscard]] inline AlignedPointerRecord* aligned_record_of(const mem_heap_type& heap,
                                                             void* pointer) {
  AlignedPointerRecord* record = AlignedPointerRecord::below(pointer);
  const bool valid = record->marker == AlignedPointerRecord::kMarker &&
                     (record->check ^ record->digest()) == heap.magic_num_aligned &&
                     record->section_index < MEM_HEAP_SECTIONS_MAX &&
                     heap.sections[record->section_index].whole_block;
  return valid ? record : nullptr;
}

// Makes the whole blocks of a region the section in `slot`, as one free block.
[[nodiscard]] bool open_section(mem_heap_type& heap, uint32_t slot, void* region, uint32_t size);
// Hands a section to the shrink callback. Its one free block is out of its bin already.
void mem_heap_remove_section(mem_heap_type& heap, uint32_t slot);
void release_empty_sections(mem_heap_type& heap);

}  // namespace ravix::hprt
