// The lists of free blocks and of cached blocks. The caller holds the heap's lock.
//
// All of this is inline: it is most of what an allocation or a free does. Whether a list ends
// or a bin falls empty is as good as random, so the code avoids branching on either.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/checks.h"
#include "engine/heap.h"

namespace ravix::hprt {

inline constexpr int kNoBin = -1;

inline void bin_active(mem_heap_type& heap, uint32_t bin) {
  heap.free.groups[bin / kBinsPerGroup] |= uint64_t{1} << bin % kBinsPerGroup;
  heap.free.summary |= uint64_t{1} << bin / kBinsPerGroup;
}

// Does nothing unless the bin is empty.
inline void bin_deactive(mem_heap_type& heap, uint32_t bin) {
  uint64_t& group = heap.free.groups[bin / kBinsPerGroup];
  group &= ~(uint64_t{heap.free.bins[bin].count == 0} << bin % kBinsPerGroup);
  heap.free.summary &= ~(uint64_t{group == 0} << bin / kBinsPerGroup);
}

// The lowest non-empty bin from `bin` on, or kNoBin.
[[nodiscard]] inline int memheap_find_alloc_bin(const mem_heap_type& heap, uint32_t bin) {
  uint32_t group = bin / kBinsPerGroup;
  if (const uint64_t above = heap.free.groups[group] >> bin % kBinsPerGroup) {
    return bin + std::countr_zero(above);
  }
  const uint64_t later_groups = heap.free.summary >> ++group;
  if (later_groups == 0) return kNoBin;
  group += std::countr_zero(later_groups);
  return group * kBinsPerGroup + std::countr_zero(heap.free.groups[group]);
}

// The smallest size in the highest non-empty bin; 0 when nothing is free.
[[nodiscard]] inline uint32_t findLargestBlockSize(const mem_heap_type& heap) {
  if (heap.free.summary == 0) return 0;
  const uint32_t group = std::bit_width(heap.free.summary) - 1;
  return smallest_size_in(group * kBinsPerGroup + std::bit_width(heap.free.groups[group]) - 1);
}

// Where a link leads. At the end of a list the block at hand stands in for the missing neighbour,
// and takes its checks and writes. The compiler would turn a conditional into a branch.
// Pushes and pops thus take one path, without a branch; the stand-in is never stored as a link, so
// a dump shows plain lists, ended by null links.
[[nodiscard]] inline Block* linked_or(const Block* link, Block& stand_in) {
  const uintptr_t if_missing = -uintptr_t{link == nullptr};
  return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(link) |
                                  (reinterpret_cast<uintptr_t>(&stand_in) & if_missing));
}

// A link is checked before anything is written through it.
[[nodiscard]] inline bool expect_link(const mem_heap_type& heap, const Block* link,
                                      const char* expression, int line = __builtin_LINE()) {
  return expect(starts_in_section(heap, *link), expression, &heap, "ptr", link, line);
}

[[nodiscard]] inline bool push_block(mem_heap_type& heap, Bin& bin, Block& block,
                                     const char* head_check) {
  Block* head = linked_or(bin.firstNode, block);
  if (!expect_link(heap, head, head_check)) return false;
  head->prevPtr = &block;
  block.prevPtr = nullptr;
  block.nextPtr = bin.firstNode;
  bin.firstNode = &block;
  ++bin.count;
  return true;
}

// Takes the newest block of a non-empty bin.
[[nodiscard]] inline Block* pop_block(mem_heap_type& heap, Bin& bin) {
  Block* block = bin.firstNode;
  Block* next = linked_or(block->nextPtr, *block);
  if (!expect_link(
          heap, next,
          "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(binToSearch->firstNode), heap_ptr)")) {
    return nullptr;
  }
  bin.firstNode = block->nextPtr;
  next->prevPtr = nullptr;
  --bin.count;
  block->nextPtr = block->prevPtr = nullptr;
  return block;
}

inline void memheap_copy_frd_offset_at_end(Block& block, const mem_heap_type& heap) {
  if (mem_block_trailer* trailer = trailer_of(block)) {
    *trailer = {heap.magic_num, block.forw_offset, {heap.magic_num, heap.magic_num}};
  }
}

// Files a block that is marked free, and gives it its trailer and its check word.
[[nodiscard]] inline bool memheap_addNodeToBin(mem_heap_type& heap, Block& block) {
  const uint32_t bin = bin_of(block.forw_offset);
  if (!push_block(
          heap, heap.free.bins[bin], block,
          "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(binToUpdate->firstNode), heap_ptr)")) {
    return false;
  }
  bin_active(heap, bin);
  memheap_copy_frd_offset_at_end(block, heap);
  seal_free(heap, block);
  return true;
}

// Takes a given free block out of its bin.
[[nodiscard]] inline Block* findNRemoveFreeBlockInBINs(mem_heap_type& heap, Block& block) {
  Block* next = linked_or(block.nextPtr, block);
  Block* previous = block.prevPtr;
  if (!expect_link(heap, next,
                   "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(temp->nextPtr), heap_ptr)") ||
      !expect_link(heap, linked_or(previous, block),
                   "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(temp->prevPtr), heap_ptr)")) {
    return nullptr;
  }
  const uint32_t index = bin_of(block.forw_offset);
  Bin& bin = heap.free.bins[index];
  next->prevPtr = block.prevPtr;
  if (previous) {
    previous->nextPtr = block.nextPtr;
    seal_free(heap, *previous);
  } else {
    bin.firstNode = block.nextPtr;
  }
  --bin.count;
  bin_deactive(heap, index);
  block.nextPtr = block.prevPtr = nullptr;
  return &block;
}

[[nodiscard]] inline Block* take_first_fit(mem_heap_type& heap, Bin& bin, uint32_t size) {
  for (Block* block = bin.firstNode; block; block = block->nextPtr) {
    if (!expect_link(heap, block,
                     "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)temp, heap_ptr)")) {
      break;
    }
    if (block->forw_offset >= size) return findNRemoveFreeBlockInBINs(heap, *block);
  }
  return nullptr;
}

// Takes a free block of at least `size` bytes out of its bin. A list is searched only as a last
// resort: that of the size's own bin, whose blocks may be too small.
[[nodiscard]] inline Block* findNRemoveFreeBlockInBINs(mem_heap_type& heap, uint32_t size) {
  const uint32_t own = bin_of(size);
  const int found = memheap_find_alloc_bin(heap, smallest_size_in(own) == size ? own : own + 1);
  if (found == kNoBin) return take_first_fit(heap, heap.free.bins[own], size);

  Bin& bin = heap.free.bins[found];
  Block* block = pop_block(heap, bin);
  bin_deactive(heap, found);
  return block;
}

[[nodiscard]] inline bool memheap_addNodeToObjCacheBin(mem_heap_type& heap, Block& block) {
  if (!push_block(
          heap, heap.cache.bin_for(block.forw_offset), block,
          "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(tempFreeBlock->nextPtr), heap_ptr)")) {
    return false;
  }
  heap.cache.bytes += block.forw_offset;
  block.set_flags(Block::kCached);
  seal_used(heap, block);
  return true;
}

// Takes a cached block of exactly `size` bytes. The caller seals it.
[[nodiscard]] inline Block* findNRemoveFreeBlockInObjCacheBINs(mem_heap_type& heap, uint32_t size) {
  Bin& bin = heap.cache.bin_for(size);
  Block* block = bin.firstNode ? pop_block(heap, bin) : nullptr;
  if (!block) return nullptr;
  heap.cache.bytes -= size;
  block->clear_flags(Block::kCached);
  return block;
}

}  // namespace ravix::hprt
