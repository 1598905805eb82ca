// The files that list a heap's blocks. Each call gives 0 once its report is written.
#pragma once

#include <cstdint>

namespace ravix::hprt {

struct mem_heap_type;

// What a module leaves behind: phase 0 before it is unloaded, phase 1 after.
int hprt_get_leaked_blocks(mem_heap_type* heap, uint32_t phase, const char* library,
                           uint32_t* start, uint32_t* end, uint32_t* number);
// The used blocks that were allocated since a marker was opened.
int hprt_get_leaked_blocks_of_instance(mem_heap_type* heap, uint16_t instance);
int hprt_get_all_blocks(mem_heap_type* heap);

}  // namespace ravix::hprt
