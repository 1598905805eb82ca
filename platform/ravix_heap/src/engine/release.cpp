// Taking a block back.
#include <algorithm>

#include "engine/bins.h"
#include "engine/carving.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/quarantine.h"
#include "engine/statistics.h"

namespace ravix::hprt {
namespace {

// The records form a ring, so a new free overwrites the oldest once it is full.
void remember_free(mem_heap_type& heap, const Block& block, uint32_t caller) {
  FreeHistory& history = heap.history;
  history.records[history.next] = {dsp_address_or_zero(&block), kavo_thread_get_id(), caller,
                                   block.forw_offset};
  history.next = (history.next + 1) % history.records.size();
}

void sign_freed_block(Block& block, uint32_t caller) {
  // A block of one chunk is all header and has no data to write into.
  if (block.forw_offset > kMinChunkSize) *static_cast<uint32_t*>(block.data()) = caller;
}

// The checks stop at the first that fails, and deallocate then does not release the block.
bool expect_freeable(const mem_heap_type& heap, const Block& block) {
  return expect_own_block(heap, block) &&
         expect(block.forw_offset >= kMinChunkSize, "forw_offset >= sizeof(freeBlockList)", &heap,
                "theBlock", &block) &&
         expect(ends_in_section(heap, block), "FRD_OFFSET_CHECK_SECTIONS(theBlock, heap_ptr)",
                &heap, "theBlock", &block) &&
         // A free header is sealed differently, and a second free should be named as one.
         ((block.is_free() && is_intact_free(heap, block)) || expect_intact_used(heap, block)) &&
         expect(!block.is_free(), "!theBlock->free_flag", &heap, "theBlock", &block) &&
         expect_not_cached(heap, block) && expect_not_quarantined(heap, block);
}

// What lies below a header may be the data of a used block, which its owner is writing just now.
// That does no harm: a neighbour is believed only when its own header bears it out.
__attribute__((no_sanitize("thread"))) uint32_t peek(const uint32_t& word) { return word; }

// The header is copied once, so that free_predecessor runs its tests on one set of words, even if
// the owner is writing there.
__attribute__((no_sanitize("thread"))) Block peek(const Block& header) {
  const auto* words = reinterpret_cast<const uint32_t*>(&header);
  const uint32_t copy[] = {words[0], words[1], words[2], words[3]};
  return __builtin_bit_cast(Block, copy);
}

bool looks_like_trailer(const mem_heap_type& heap, const mem_block_trailer& trailer,
                        uint32_t size) {
  if (size == kMinChunkSize) return true;  // a bare header, whose size is in the same place
  // In a free block of two chunks the trailer fills all the data, whose first word
  // sign_freed_block overwrites with the caller. A copy of the magic is therefore accepted there
  // too.
  return peek(trailer.magic) == heap.magic_num ||
         (size == 2 * kMinChunkSize && peek(trailer.magic_copies[0]) == heap.magic_num);
}

// nullptr when the block before this one is used, or damaged.
Block* free_predecessor(mem_heap_type& heap, Block& block) {
  if (block.is_first()) return nullptr;
  const auto& trailer = *reinterpret_cast<const mem_block_trailer*>(&block - 1);
  const uint32_t size = peek(trailer.forw_offset);
  const uint32_t room = dsp_address(&block) - heap.section_of(block).start_addr;
  // The size is only a claim until now. It must be a whole number of chunks and must not reach
  // below the section's start, so that the header read next lies inside the section. A block 64
  // bytes into its section refuses a claim of 96.
  if (size == 0 || size > room || !is_aligned(size, kMinChunkSize) ||
      !looks_like_trailer(heap, trailer, size)) {
    return nullptr;
  }
  Block* previous = &block - size / kMinChunkSize;
  const Block header = peek(*previous);
  // User data can look like a trailer by chance, so the header must agree on size and section, be
  // marked free and carry a good seal.
  const bool confirmed = header.is_free() && header.forw_offset == size &&
                         header.section_index == block.section_index &&
                         is_intact_free(heap, header);
  return confirmed ? previous : nullptr;
}

// Gives the merged block, or nullptr after an assertion.
Block* merge_backwards(mem_heap_type& heap, Block& block) {
  Block* previous = free_predecessor(heap, block);
  if (!previous) return &block;
  // The block leaves its bin before join changes its size, because the bins go by size.
  if (!findNRemoveFreeBlockInBINs(heap, *previous)) return nullptr;
  // This trailer would end up in the middle of the merged block.
  clear_trailer(*previous);
  join(heap, *previous, block);
  return previous;
}

bool merge_forwards(mem_heap_type& heap, Block& block) {
  // Having nothing behind the block, or no room there for another header, is no error, so the
  // release goes on.
  if (block.is_last() || !lies_in_section(heap, block, block.forw_offset + kMinChunkSize)) {
    return true;
  }
  Block& next = *block.end();
  // The block's own size says exactly where the next header is, so a bad one is real damage and
  // asserts. free_predecessor only guesses from a trailer, and so treats a mismatch as a used
  // neighbour.
  if (!expect_intact(heap, next)) return false;
  if (!next.is_free()) return true;
  if (!expect(starts_in_section(heap, next), "BOUNDARY_CHECK_SECTIONS(nextFreeBlock, heap_ptr)",
              &heap, "nextFreeBlock", &next) ||
      !expect(ends_in_section(heap, next), "FRD_OFFSET_CHECK_SECTIONS(pblk,heap_ptr)", &heap,
              "pblk", &next) ||
      !findNRemoveFreeBlockInBINs(heap, next)) {
    return false;
  }
  join(heap, block, next);
  return true;
}

bool account_release(mem_heap_type& heap, Block& block) {
  // This keeps the unsigned subtraction below from wrapping.
  if (!expect(block.used_size() <= heap.used_bytes, "blk_logical_size <= heap_ptr->used_bytes")) {
    return false;
  }
  heap.used_bytes -= block.used_size();
  memheap_updatestats(heap, block, Usage::Released);
  mem_heap_section& section = heap.section_of(block);
  section.num_used -= block.forw_offset;
  // Section 0 is left out because release_empty_sections never gives it back.
  if (section.num_used == 0 && block.section_index != 0) heap.may_have_empty_section = true;
  return expect_usage_fits(heap);
}

bool quarantine_keeps(mem_heap_type& heap, Block& block) {
  // Giving 0 means that the block was kept. Any other answer, or a paused quarantine, lets the
  // release go on as usual.
  return heap.debug.quarantined() && uaf_try_add_node(&heap) != 0 &&
         uaf_add_node_to_quarantine(&heap, &block) == 0;
}

// A bare header, the tail of a shrunken block, is no request's size: cached, it would never leave.
bool cache_wants(const mem_objcache& cache, const Block& block) {
  // A heap without a cache has 0 for both limits, so this refuses every block. mem_objcache_delete
  // relies on that. The block's own size is not counted against the limit.
  return block.forw_offset > kMinChunkSize && block.forw_offset <= cache.largest &&
         cache.bytes < cache.limit;
}

}  // namespace

void return_to_bins(mem_heap_type& heap, Block& block, uint32_t caller) {
  // The accounting needs the block's own header, which a backward merge would swallow, so it comes
  // first.
  if (!account_release(heap, block)) return;
  block.set_flags(Block::kFree);
  Block* merged = merge_backwards(heap, block);
  if (!merged || !merge_forwards(heap, *merged) || !memheap_addNodeToBin(heap, *merged)) return;
  sign_freed_block(*merged, caller);

  // If next_block was on a header that the merge swallowed, that header lay above the merged one,
  // so taking the lower address also repairs it.
  heap.next_block = std::min(heap.next_block, merged);
  heap.largest_free_block = std::max(heap.largest_free_block, merged->forw_offset);
  // Sections are given back only through the shrink callback, and only while a large enough free
  // block exists.
  if (heap.may_have_empty_section && heap.callbacks.shrink &&
      heap.largest_free_block > heap.thresholds.section_release) {
    release_empty_sections(heap);
  }
}

void release_block(mem_heap_type& heap, Block& block, uint32_t caller) {
  if (quarantine_keeps(heap, block)) return;
  if (!cache_wants(heap.cache, block)) return return_to_bins(heap, block, caller);
  // A cached block leaves the statistics, but it skips account_release and is not merged with its
  // neighbours.
  memheap_updatestats(heap, block, Usage::Released);
  if (memheap_addNodeToObjCacheBin(heap, block)) sign_freed_block(block, caller);
}

[[gnu::flatten]] void deallocate(mem_heap_type& heap, void* pointer, const FrameRecord& frame) {
  HeapLock lock(heap);
  heap.history.last_released = pointer;
  // An aligned pointer is swapped for the block's real data pointer. Clearing the record keeps a
  // later free from finding it again.
  if (AlignedPointerRecord* record = aligned_record_of(heap, pointer)) {
    pointer = record->data;
    *record = {};
  }
  Block& block = *Block::of(pointer);
  const uint32_t caller = freeing_caller(heap, frame);
  // The free is recorded before the checks, so one that fails them is in the history as well.
  remember_free(heap, block, caller);
  if (expect_freeable(heap, block)) release_block(heap, block, caller);
}

void mem_free(mem_heap_type* heap, void* pointer) {
  if (expect_running(heap) && pointer && expect_first_block(*heap)) {
    deallocate(*heap, pointer, HPRT_THIS_FRAME());
  }
}

}  // namespace ravix::hprt
