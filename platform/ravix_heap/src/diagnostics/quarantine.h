// The use-after-free quarantine, as the engine sees it.
#pragma once

#include <cstdint>

namespace ravix::hprt {

struct mem_block_header_type;
struct mem_heap_type;

uint32_t uaf_get_max_heap_cnt();

// Readies the entry that the heap's `uaf_index` names; non-zero on success. The caller holds
// global_lock and the heap's lock.
int uaf_add_heap(mem_heap_type* heap);
// Frees what was kept and gives the entry's index. The caller holds global_lock only.
uint32_t uaf_remove_heap(mem_heap_type* heap);

// A free calls these two with the heap's lock held. The first is non-zero unless the quarantine is
// paused; the second gives 0 when it keeps the block, which is still marked used.
int uaf_try_add_node(mem_heap_type* heap);
int uaf_add_node_to_quarantine(mem_heap_type* heap, mem_block_header_type* block);

}  // namespace ravix::hprt
