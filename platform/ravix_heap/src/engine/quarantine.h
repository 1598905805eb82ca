// The use-after-free quarantine, as the engine sees it. It lives in diagnostics/.
//
// A freed block is checksummed and kept for a while. A monitor thread verifies what is kept, and
// gives the oldest blocks back to the heap. A block that has changed ends the PD with a report.
#pragma once

#include <cstdint>

namespace ravix::hprt {

struct mem_block_header_type;
struct mem_heap_type;

uint32_t uaf_get_max_heap_cnt();

// Readies the entry that the heap's `uaf_index` names; non-zero on success. The caller holds
// global_lock and the heap's lock.
int uaf_add_heap(mem_heap_type* heap);
// Frees what was kept and gives the entry's index. It waits for the monitor, so the caller holds
// no lock.
uint32_t uaf_remove_heap(mem_heap_type* heap);

// A free calls these two with the heap's lock held. The first is non-zero unless the quarantine is
// paused; the second gives 0 when it keeps the block, which is still marked used.
int uaf_try_add_node(mem_heap_type* heap);
int uaf_add_node_to_quarantine(mem_heap_type* heap, mem_block_header_type* block);

// While it is paused, freed blocks go straight back to the heap.
void uaf_pause_quarantine(mem_heap_type* heap);
void uaf_resume_quarantine(mem_heap_type* heap);

enum class UafRelease { Done = 2, NothingKept = 3 };

// Releases the oldest blocks until the heap has a free one of `size` bytes, or none is kept. The
// caller does not hold the heap's lock.
UafRelease uaf_remove_node_from_quarantine(mem_heap_type* heap, uint32_t size);

uint32_t uaf_get_heap_id_port(const mem_heap_type* heap);
uint32_t uaf_find_heap_largest_block_port(mem_heap_type* heap);

}  // namespace ravix::hprt
