/*
 * Moves through a heap from header to header and builds a block iterator, a next-fit search and
 * the size queries on that. The iterator and the search share mem_get_next_block, which checks the
 * header it leaves as well as the one it reaches. The iterator keeps its place in its own struct
 * and finds the next section itself, while the search keeps its place in the heap's next_block and
 * wraps round. A failed check gives nullptr, which ends a walk just as its proper end does.
 */
#include "engine/walk.h"

#include "engine/checks.h"

namespace ravix::hprt {
namespace {

// NextSlot tries a single slot: after section 2 with slot 3 unused, the result is the heap's first
// block even if slot 4 is in use.
Block* first_block_after(mem_heap_type& heap, const Block& last, AfterSection mode) {
  const uint32_t slot = last.section_index + 1;
  Block* next = nullptr;
  if (mode == AfterSection::NextSlot && slot < MEM_HEAP_SECTIONS_MAX) {
    next = heap.sections[slot].first_block();
  }
  if (!next) next = heap.first_block;
  if (!next) assertion_failed_for_heap("0", __LINE__, &heap);
  return next;
}

// nullptr at the end of the walk.
Block* step(mem_heap_block_iterator& iterator) {
  mem_heap_type& heap = *iterator.mAllocator;
  if (iterator.mBlock && !iterator.mBlock->is_last()) {
    return mem_get_next_block(&heap, iterator.mBlock, AfterSection::NextSlot);
  }
  // No block means a fresh walk, which begins at slot 0 whatever `section` held. Unused slots are
  // passed over.
  iterator.section = iterator.mBlock ? iterator.section + 1 : 0;
  for (; iterator.section < MEM_HEAP_SECTIONS_MAX; ++iterator.section) {
    Block* first = heap.sections[iterator.section].first_block();
    // This block was not reached through mem_get_next_block, so it is checked here. A damaged one
    // ends the walk; later sections are not tried.
    if (first) return expect_intact(heap, *first) ? first : nullptr;
  }
  return nullptr;
}

// Adds to the caller's copy, so the heap's own headers stay as they are. Free blocks of 256, 128
// and 512 bytes give a copy of 896, and mBlock rests on the last of them so that the next step
// goes on behind the run. A run stops at its section's end.
void take_in_free_run(mem_heap_block_iterator& iterator, Block& header) {
  while (!iterator.mBlock->is_last()) {
    Block* next = mem_get_next_block(iterator.mAllocator, iterator.mBlock, AfterSection::Wrap);
    if (!next || !next->is_free()) return;
    iterator.mBlock = next;
    header.forw_offset += next->forw_offset;
  }
}

}  // namespace

void mem_heap_block_iterator_init(mem_heap_block_iterator* iterator, mem_heap_type* heap) {
  if (expect(iterator, "block_iter_ptr") && expect(heap, "heap_ptr")) *iterator = {heap};
}

void mem_heap_block_iterator_reset(mem_heap_block_iterator* iterator) {
  // Clearing the block is enough, as step then sets the section back to 0.
  if (expect(iterator, "block_iter_ptr")) iterator->mBlock = nullptr;
}

bool mem_heap_block_iterator_next(mem_heap_block_iterator* iterator, Block* header, bool merge) {
  if (!expect(iterator, "block_iter_ptr") || !expect(header, "out_block_ptr")) return false;
  iterator->mBlock = step(*iterator);
  *header = iterator->mBlock ? *iterator->mBlock : Block{};
  if (!iterator->mBlock) return false;
  if (merge && header->is_free()) take_in_free_run(*iterator, *header);
  return true;
}

Block* mem_get_next_block(mem_heap_type* heap, Block* block, AfterSection mode) {
  // The null checks come first because the later ones read the header. A zero offset is refused
  // since it would not lead the walk forward.
  if (!expect(block, "block_ptr != NULL") || !expect(heap, "heap_ptr != NULL") ||
      !expect(block->forw_offset != 0, "forw_offset != 0", heap, "block_ptr", block) ||
      !expect(ends_in_section(*heap, *block), "FRD_OFFSET_CHECK_SECTIONS(block_ptr, heap_ptr)",
              heap, "block_ptr", block) ||
      !expect(is_aligned(block->forw_offset, kMinChunkSize), "!((forw_offset)%kMinChunkSize)", heap,
              "block_ptr", block)) {
    return nullptr;
  }
  Block* next = block->is_last() ? first_block_after(*heap, *block, mode) : block->end();
  return next && expect_intact(*heap, *next) ? next : nullptr;
}

Block* mem_find_free_block(mem_heap_type* heap, uint32_t size) {
  if (!expect(heap, "heap_ptr") || !expect_first_block(*heap) ||
      !expect_intact(*heap, *heap->next_block) ||
      !expect(heap->next_block->forw_offset > 0, "heap_ptr->next_block->forw_offset > 0")) {
    return nullptr;
  }
  // The bound ends the search when nothing fits. With one section of blocks A, B, C and next_block
  // at B, it looks at B, C and A, then gives nullptr with next_block back at B. After a hit,
  // next_block stays on the block found.
  for (uint32_t looked_at = 0; looked_at < heap->total_blocks; ++looked_at) {
    Block* block = heap->next_block;
    if (block->is_free() && block->forw_offset >= size) return block;
    Block* next = mem_get_next_block(heap, block, AfterSection::Wrap);
    if (!next || !expect(next->forw_offset > 0, "followingBlock->forw_offset > 0")) break;
    heap->next_block = next;
  }
  return nullptr;
}

uint32_t mem_get_block_logical_size(const Block* header) {
  if (!expect(header, "block_hdr_ptr") ||
      !expect(header->forw_offset != 0, "block_hdr_ptr->forw_offset != 0") ||
      !expect(is_aligned(header->forw_offset, kMinChunkSize),
              "!((block_hdr_ptr->forw_offset)%kMinChunkSize)")) {
    return 0;
  }
  // A free block has no requested size, so its whole span less one minimum chunk counts. For a
  // merged copy that chunk comes off once for the run.
  return header->is_free() ? header->forw_offset - kMinChunkSize : header->used_size();
}

uint32_t mem_get_block_size(mem_heap_type* heap, const void* pointer) {
  // A null pointer gives 0 without a failed check. Ownership is tested before the size is read
  // from the header.
  if (!expect_running(heap) || !pointer || !expect_first_block(*heap)) return 0;
  const Block* block = Block::of(pointer);
  return expect_own_block(*heap, *block) ? mem_get_block_logical_size(block) : 0;
}

}  // namespace ravix::hprt
