// Sealing headers, and the checks that several operations share.
#pragma once

#include <cstdint>

#include "base/arithmetic.h"
#include "engine/assertion.h"
#include "engine/heap.h"

namespace ravix::hprt {

// Needed again after any change to the size, section index or flags, but not to the caller or
// owner. With key 0xabcd, a 64-byte block in section 0 with flags 0x14 has the digest 0x1440 and
// gets the check word 0xbf8d.
inline void seal_used(const mem_heap_type& heap, Block& block) {
  block.check = heap.magic_num_used ^ block.used_digest();
}

// This digest also takes in nextPtr, so relinking a free block's successor calls for a new seal. A
// change of prevPtr does not.
inline void seal_free(const mem_heap_type& heap, Block& block) {
  block.check = heap.magic_num_free ^ block.free_digest();
}

[[nodiscard]] inline bool is_intact_used(const mem_heap_type& heap, const Block& block) {
  return (block.check ^ block.used_digest()) == heap.magic_num_used;
}

[[nodiscard]] inline bool is_intact_free(const mem_heap_type& heap, const Block& block) {
  return (block.check ^ block.free_digest()) == heap.magic_num_free;
}

// Whether the block's first `size` bytes lie in the section that its header names.
[[nodiscard]] inline bool lies_in_section(const mem_heap_type& heap, const Block& block,
                                          uint32_t size) {
  // The index comes from a header that may be damaged, so it is tested before it selects a
  // section. Of the values a byte can hold, this turns away just 255.
  if (block.section_index >= MEM_HEAP_SECTIONS_MAX) return false;
  const mem_heap_section& section = heap.sections[block.section_index];
  // For a block below the section's start the unsigned subtraction wraps to a huge offset. In a
  // section of 4096 bytes, a block at offset 4080 has room for 16 bytes but not for 32.
  return fits(reinterpret_cast<uintptr_t>(&block) - section.start_addr, size, section.size);
}

[[nodiscard]] inline bool starts_in_section(const mem_heap_type& heap, const Block& block) {
  return lies_in_section(heap, block, kMinChunkSize);
}

// Takes forw_offset at face value, so the answer means little until the check word has been
// verified.
[[nodiscard]] inline bool ends_in_section(const mem_heap_type& heap, const Block& block) {
  return lies_in_section(heap, block, block.forw_offset);
}

// The default argument is evaluated at the call, so an assertion names the line of the operation
// that asked. Helpers that call each other pass `line` on for the same reason.
[[nodiscard]] inline bool expect_running(const mem_heap_type* heap, int line = __builtin_LINE()) {
  // The order matters: a null heap stops here and is_running() never dereferences it.
  return expect(heap, "heap_ptr != NULL", line) &&
         expect(is_running(*heap), "heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]",
                line);
}

[[nodiscard]] inline bool expect_first_block(const mem_heap_type& heap,
                                             int line = __builtin_LINE()) {
  if (!heap.first_block) assertion_failed_for_heap("heap_ptr->first_block", line, &heap);
  return heap.first_block;
}

// For a block that a caller's pointer leads to.
[[nodiscard]] inline bool expect_own_block(const mem_heap_type& heap, const Block& block,
                                           int line = __builtin_LINE()) {
  // Only the 16 bytes of the header are tested, because a stray pointer can make forw_offset hold
  // anything.
  return expect(starts_in_section(heap, block), "BOUNDARY_CHECK_SECTIONS(theBlock, heap_ptr)",
                &heap, "theBlock", &block, line);
}

[[nodiscard]] inline bool expect_intact_used(const mem_heap_type& heap, const Block& block,
                                             int line = __builtin_LINE()) {
  return expect(is_intact_used(heap, block),
                "!INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used, pblk)", &heap, "pblk",
                &block, line);
}

// The check that suits the state that the header claims.
[[nodiscard]] inline bool expect_intact(const mem_heap_type& heap, const Block& block,
                                        int line = __builtin_LINE()) {
  // The kFree bit is itself part of both digests, so setting or clearing it also requires a new
  // seal.
  if (!block.is_free()) return expect_intact_used(heap, block, line);
  return expect(is_intact_free(heap, block),
                "!INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk)", &heap, "pblk",
                &block, line);
}

// A cached block has kFree clear and is checked as a used one, so expect_intact() does not tell it
// from a live block. This does.
[[nodiscard]] inline bool expect_not_cached(const mem_heap_type& heap, const Block& block,
                                            int line = __builtin_LINE()) {
  return expect(!block.is_cached(), "(!((mem_block_header_type*)freeBlock)->obj_flag)", &heap,
                "freeBlock", &block, line);
}

// A block in the quarantine still looks used, but the program has freed it.
[[nodiscard]] inline bool expect_not_quarantined(const mem_heap_type& heap, const Block& block,
                                                 int line = __builtin_LINE()) {
  // Ask this after expect_not_cached(): in a cached block the owner's word holds prevPtr, and its
  // bits would be misread as the quarantine mark.
  return expect(!heap.debug.quarantined() || !block.is_quarantined(), "!theBlock->free_flag", &heap,
                "theBlock", &block, line);
}

[[nodiscard]] inline bool expect_usage_fits(const mem_heap_type& heap,
                                            int line = __builtin_LINE()) {
  // Also notices a count that was taken below zero: 32 less 48 wraps to 4294967280.
  return expect(heap.total_bytes >= heap.used_bytes,
                "heap_ptr->total_bytes >= heap_ptr->used_bytes", line);
}

}  // namespace ravix::hprt
