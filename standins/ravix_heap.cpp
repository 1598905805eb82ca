// Reports that are never written, and a quarantine that keeps nothing.
#include "../platform/ravix_heap/src/diagnostics/quarantine.h"
#include "../platform/ravix_heap/src/diagnostics/reports.h"

namespace ravix::hprt {

// The three output words are left unwritten, so they keep whatever the caller had put there.
int hprt_get_leaked_blocks(mem_heap_type*, uint32_t, const char*, uint32_t*, uint32_t*, uint32_t*) {
  return 1;
}
int hprt_get_leaked_blocks_of_instance(mem_heap_type*, uint16_t) { return 1; }
int hprt_get_all_blocks(mem_heap_type*) { return 1; }

uint32_t uaf_get_max_heap_cnt() { return 0; }
int uaf_add_heap(mem_heap_type*) { return 0; }
uint32_t uaf_remove_heap(mem_heap_type*) { return 0; }
int uaf_try_add_node(mem_heap_type*) { return 0; }
// The block is neither stored nor freed, and the answer is 1 where the other uaf functions give 0.
int uaf_add_node_to_quarantine(mem_heap_type*, mem_block_header_type*) { return 1; }

}  // namespace ravix::hprt
