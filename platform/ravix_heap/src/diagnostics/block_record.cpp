/*
 * Turns a block header into the packed record that reports carry, and tells how many of its caller
 * slots hold return addresses. The caller word is followed as a pointer only after its offset from
 * the block's data has passed the alignment and range tests, and its target counts only if the
 * check word agrees.
 */
#include "diagnostics/block_record.h"

#include <algorithm>
#include <functional>
#include <numeric>

#include "base/arithmetic.h"
#include "engine/call_stack.h"
#include "engine/walk.h"

namespace ravix::hprt {
namespace {

// The caller word need not lead to a record. It is a link in a cached block, 0 in a reallocation's
// tail, and a return address in a block from before the depth was set.
const uint32_t* call_stack_of(const mem_heap_type& heap, const Block* block, const Block& header) {
  const uint32_t depth = heap.debug.call_stack_depth;
  // Unsigned, so a caller word below the block's data wraps to a very large offset rather than a
  // negative one.
  const uint32_t offset = header.caller - dsp_address(block + 1);
  if (!is_aligned(offset, uint32_t{sizeof(uint32_t)}) ||
      !fits(offset, call_stack_record_size(depth), header.forw_offset - kMinChunkSize)) {
    return nullptr;
  }
  const auto* record = dsp_pointer<const uint32_t>(header.caller);
  return integrity_check_on_callstack_header(heap.magic_num_used, record, depth) ? record + 1
                                                                                 : nullptr;
}

}  // namespace

bool integrity_check_on_callstack_header(uint32_t key, const uint32_t* record, uint32_t depth) {
  // XORs the key with each address: key 0x10 with addresses 0x3 and 0x5 needs a check word of
  // 0x16.
  return record[0] == std::accumulate(record + 1, record + 1 + depth, key, std::bit_xor());
}

BlockDescription describe_block(const mem_heap_type& heap, const Block* block, const Block& header,
                                uint32_t index) {
  hprt_block_record record{.address = dsp_address(block),
                           .size = mem_get_block_logical_size(&header),
                           .index = index,
                           .section_index = header.section_index,
                           .flags = header.flags};
  if (header.is_free()) return {record, 0};

  // Set first, so that the raw word is what remains when no call stack is found.
  record.callers[0] = header.caller;
  const uint32_t depth = heap.debug.call_stack_depth;
  if (call_stack_record_size(depth) == 0) return {record, 1};

  const uint32_t* callers = call_stack_of(heap, block, header);
  // A depth of 10 yields 7 callers, a depth of 4 yields 4 and leaves the other slots zero.
  const uint32_t count = callers ? std::min(depth, kMaxReportedCallers) : 0;
  for (uint32_t slot = 0; slot < count; ++slot) record.callers[slot] = callers[slot];
  return {record, count};
}

}  // namespace ravix::hprt
