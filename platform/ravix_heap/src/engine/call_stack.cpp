/*
 * Turns the frames of the running thread into a block's caller word, which is one return address
 * or the address of a record at the block's end.
 */
#include "engine/call_stack.h"

#include <algorithm>
#include <span>

namespace ravix::hprt {

uint32_t walk_callstack(const FrameRecord& frame, uint32_t level, uint32_t depth,
                        uint32_t* record) {
  const bool recording = call_stack_record_size(depth) != 0;
  // Stands as the result if the walker has no valid frame to start from.
  uint32_t address = dsp_address_or_zero(frame.return_address);
  FrameWalker walker(&frame);
  for (uint32_t step = 0; step < std::max(level, depth) && walker.valid(); ++step, walker.next()) {
    address = walker.return_address();
    if (recording && step < depth) record[step + 1] = address;
  }
  return recording ? dsp_address(record) : address;
}

uint32_t record_call_stack(const mem_heap_type& heap, Block& block, const FrameRecord& frame) {
  const uint32_t depth = heap.debug.call_stack_depth;
  const auto size = static_cast<uint32_t>(call_stack_record_size(depth));
  if (size == 0) return walk_callstack(frame, heap.debug.caller_level, depth, nullptr);

  // The record takes the block's last bytes: at depth 4 it is 20 bytes long, so in a block of 64
  // it starts at offset 44.
  const std::span record(block.at<uint32_t>(block.forw_offset - size), depth + 1);
  // A stack with fewer frames than `depth` leaves zeros behind, which do not alter the XOR.
  std::fill(record.begin(), record.end(), 0);
  walk_callstack(frame, 0, depth, record.data());
  record[0] = heap.magic_num_used;
  for (const uint32_t address : record.subspan(1)) record[0] ^= address;
  return dsp_address(record.data());
}

// Neither word written here is part of used_digest(), so the header needs no new seal.
void memdebug_malloc(const char*, uint32_t, uint32_t caller, void* pointer, uint16_t stats_entry) {
  if (!pointer) return;
  Block::of(pointer)->caller = caller;
  Block::of(pointer)->owner.stats_entry = stats_entry;
}

void memdebug_malloc_updateparams(const char* file, uint32_t line, uint32_t caller, void* pointer,
                                  uint16_t stats_entry) {
  memdebug_malloc(file, line, caller, pointer, stats_entry);
}

}  // namespace ravix::hprt
