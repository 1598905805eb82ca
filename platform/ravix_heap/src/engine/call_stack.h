// Recording who allocated a block and who freed it.
//
// Frame 0 is the engine operation's own. Return address k is the one saved in frame k, so return
// address 1 lies in the code that called the entry point.
#pragma once

#include <cstdint>

#include "base/frames.h"
#include "engine/heap.h"

// Frame 0, for an engine operation to pass on.
#define HPRT_THIS_FRAME() (*static_cast<const ::ravix::FrameRecord*>(__builtin_frame_address(0)))

namespace ravix::hprt {

// Frames 0 and 1 are known without a walk. A caller level below this names the entry point's
// caller, and a depth below it keeps no call-stack record.
inline constexpr uint32_t kFirstWalkedFrame = 2;

// A call-stack record is a check word and then `depth` return addresses. The XOR of all its words
// is the key of used blocks.
[[nodiscard]] constexpr uint64_t call_stack_record_size(uint32_t depth) {
  return depth < kFirstWalkedFrame ? 0 : sizeof(uint32_t) * (uint64_t{depth} + 1);
}

// Reads max(level, depth) return addresses, or as many as the thread's stack holds. With a depth of
// kFirstWalkedFrame or more it stores `depth` of them behind the record's check word and gives the
// record's address; otherwise it gives the last one read.
uint32_t walk_callstack(const FrameRecord& frame, uint32_t level, uint32_t depth, uint32_t* record);

// Fills a used block's call-stack record, if the heap keeps them, and gives the caller word.
uint32_t record_call_stack(const mem_heap_type& heap, Block& block, const FrameRecord& frame);

// Frames 0 and 1 are the shell's own, so that the common case needs no bounds.
[[nodiscard]] inline uint32_t entry_caller(const FrameRecord& frame) {
  return dsp_address_or_zero(frame.caller->return_address);
}

inline void record_caller(const mem_heap_type& heap, Block& block, const FrameRecord& frame) {
  const bool plain = heap.debug.caller_level < kFirstWalkedFrame &&
                     heap.debug.call_stack_depth < kFirstWalkedFrame;
  block.caller = plain ? entry_caller(frame) : record_call_stack(heap, block, frame);
}

[[nodiscard]] inline uint32_t freeing_caller(const mem_heap_type& heap, const FrameRecord& frame) {
  const uint32_t level = heap.debug.caller_level;
  return level < kFirstWalkedFrame ? entry_caller(frame)
                                   : walk_callstack(*frame.caller, level, 0, nullptr);
}

// For wrappers that know better: these overwrite a block's caller word and statistics entry.
void memdebug_malloc(const char* file, uint32_t line, uint32_t caller, void* pointer,
                     uint16_t stats_entry);
void memdebug_malloc_updateparams(const char* file, uint32_t line, uint32_t caller, void* pointer,
                                  uint16_t stats_entry);

}  // namespace ravix::hprt
