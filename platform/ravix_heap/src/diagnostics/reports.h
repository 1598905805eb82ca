// The files that list a heap's blocks. See docs/heap-reports.md.
#pragma once

#include <cstdint>

namespace ravix::hprt {

struct mem_heap_type;

// What each call gives.
inline constexpr int kReportWritten = 0;
inline constexpr int kReportNotWritten = 1;
inline constexpr int kReportNoMemory = 2;

// What a module leaves behind: phase 0 before it is unloaded, phase 1 after. The three words carry
// its addresses and the file's number from one to the other; `start` and `end` may be nullptr.
int hprt_get_leaked_blocks(mem_heap_type* heap, uint32_t phase, const char* library,
                           uint32_t* start, uint32_t* end, uint32_t* number);
// The used blocks that were allocated since a marker was opened. Never kReportNoMemory.
int hprt_get_leaked_blocks_of_instance(mem_heap_type* heap, uint16_t instance);
int hprt_get_all_blocks(mem_heap_type* heap);

}  // namespace ravix::hprt
