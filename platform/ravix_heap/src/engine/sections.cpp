// Adding sections to a heap, and releasing the empty ones.
#include <utility>

#include "engine/bins.h"
#include "engine/carving.h"
#include "engine/engine.h"
#include "engine/internal.h"

namespace ravix::hprt {
namespace {

// With chunks of 16 bytes, a region at 0x1008 has its first block at 0x1010.
uint32_t first_block_address(void* region) { return align_up(dsp_address(region), kMinChunkSize); }

uint32_t usable_size(void* region, uint32_t size) {
  const uint32_t lost = first_block_address(region) - dsp_address(region);
  // The bytes skipped at the front are lost, and so is any part of a chunk at the end. A region of
  // 100 bytes that loses 8 has 92 left, of which 80 are usable. The test keeps the subtraction
  // from wrapping.
  return size < lost ? 0 : align_down(size - lost, kMinChunkSize);
}

// 0 when there is none.
uint32_t lowest_free_slot(const mem_heap_type& heap) {
  // The search starts at 1 because slot 0 is never given back, which leaves 0 free to mean that
  // there is none.
  for (uint32_t slot = 1; slot < MEM_HEAP_SECTIONS_MAX; ++slot) {
    if (heap.sections[slot].start_addr == 0) return slot;
  }
  return 0;
}

void note_sections_changed(mem_heap_type& heap) {
  heap.largest_free_block = findLargestBlockSize(heap);
  heap.low_heap_signalled = false;
}

bool is_releasable(const mem_heap_type& heap, uint32_t slot) {
  const mem_heap_section& section = heap.sections[slot];
  // A section just added for an allocation still in progress looks empty until that allocation
  // takes its block. Without this test it could be given back first.
  const bool awaited = slot == heap.last_added_section && heap.allocations_in_progress != 0;
  return !awaited && section.first_block()->forw_offset == section.size;
}

}  // namespace

bool open_section(mem_heap_type& heap, uint32_t slot, void* region, uint32_t size) {
  const uint32_t usable = usable_size(region, size);
  auto* block = dsp_pointer<Block>(first_block_address(region));
  if (!mem_init_block_header(block, usable)) return false;
  block->section_index = slot;
  // Being both first and last keeps merges from reaching beyond the section on either side.
  block->set_flags(Block::kFirst | Block::kLast);

  // given_start keeps the address from before the alignment, because the shrink callback is handed
  // that one.
  heap.sections[slot] = {.start_addr = dsp_address(block),
                         .given_start = dsp_address(region),
                         .size = usable,
                         .last_block = block};
  heap.total_bytes += usable;
  ++heap.total_blocks;
  ++heap.number_of_sections;
  return memheap_addNodeToBin(heap, *block);
}

void mem_heap_add_section(mem_heap_type* heap, void* region, uint32_t size, uint32_t flags) {
  if (!expect(heap, "heap_ptr")) return;
  HeapLock lock(*heap);
  const uint32_t slot = lowest_free_slot(*heap);
  if (!expect(heap->number_of_sections < MEM_HEAP_SECTIONS_MAX,
              "heap_ptr->number_of_sections < MEM_HEAP_SECTIONS_MAX") ||
      !expect(slot != 0, "sect_index") ||
      !expect(usable_size(region, size) > kMinChunkSize,
              "(chunks*kMinChunkSize) >= (2*kMinChunkSize-1)") ||
      !open_section(*heap, slot, region, size)) {
    return;
  }
  heap->sections[slot].whole_block = flags & kSectionWholeBlock;
  heap->last_added_section = slot;
  // The new section is empty without any free having emptied it, so the flag is set here for
  // return_to_bins to see.
  heap->may_have_empty_section = true;
  if (flags & kSectionForAllocation) ++heap->allocations_in_progress;
  note_sections_changed(*heap);
}

void hprt_heap_update_malloc_in_progress(mem_heap_type* heap, bool up) {
  if (!expect(heap, "heap_ptr")) return;
  HeapLock lock(*heap);
  if (up) {
    ++heap->allocations_in_progress;
  } else if (heap->allocations_in_progress != 0) {
    // A surplus call is ignored, so the count cannot wrap below 0.
    --heap->allocations_in_progress;
  }
}

void mem_heap_remove_section(mem_heap_type& heap, uint32_t slot) {
  if (!expect(heap.sections[slot].start_addr != 0,
              "heap_ptr->sections[section_index].start_addr") ||
      !expect(heap.sections[slot].num_used == 0,
              "heap_ptr->sections[section_index].num_used == 0")) {
    return;
  }
  // The slot is cleared at once and can be used again, while the rest works from this copy. The
  // section's free block must already be out of its bin, as release_empty_sections sees to.
  const mem_heap_section section = std::exchange(heap.sections[slot], {});
  heap.total_bytes -= section.size;
  --heap.total_blocks;
  --heap.number_of_sections;
  if (heap.next_block == section.first_block()) heap.next_block = heap.first_block;
  // The callback comes last, when the heap's own records no longer refer to the memory.
  if (heap.callbacks.shrink) heap.callbacks.shrink(&heap, section.given_start, section.size);
}

void release_empty_sections(mem_heap_type& heap) {
  heap.may_have_empty_section = false;
  // Section 0 is not counted. The loop ends as soon as the others have been seen, even when unused
  // slots follow.
  uint32_t unvisited = heap.number_of_sections - 1;
  for (uint32_t slot = 1; slot < MEM_HEAP_SECTIONS_MAX && unvisited != 0; ++slot) {
    const mem_heap_section& section = heap.sections[slot];
    if (section.start_addr == 0) continue;
    --unvisited;
    if (section.num_used != 0) continue;
    if (!is_releasable(heap, slot)) {
      // The section is empty but cannot go yet, so a later free has to look again.
      heap.may_have_empty_section = true;
      continue;
    }
    if (!findNRemoveFreeBlockInBINs(heap, *section.first_block())) return;
    mem_heap_remove_section(heap, slot);
    note_sections_changed(heap);
  }
}

}  // namespace ravix::hprt
