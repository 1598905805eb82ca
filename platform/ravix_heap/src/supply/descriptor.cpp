#include "supply/descriptor.h"

#include "kavo/system.h"
#include "omn_errors.h"

namespace ravix::hprt {

constinit mem_heap_desc uHeap;
constinit mem_heap_desc threadStackPool;
constinit mem_heap_desc lHeap;
constinit mem_heap_desc dl_heap;
constinit mem_heap_type rpcHeap{};

bool start_for(mem_heap_desc& desc, int (*start)(), const char* entry, const char* step) {
  const int code = desc.start.pass(start);
  if (code == OMN_SUCCESS) return true;
  HEAP_LOG("Error %d :%s: tidK 0x%x (ASID 0x%x): %s failed, ret NULL\n", code, entry,
           kavo_thread_get_id(), kavo_process_get_id(), step);
  return false;
}

}  // namespace ravix::hprt
