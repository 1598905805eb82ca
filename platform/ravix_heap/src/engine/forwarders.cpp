// Entry points for code that has a heap of its own: no start, no checks and no growth.
#include "engine/engine.h"

namespace ravix::hprt {

void* malloc_int(mem_heap_type* heap, uint32_t size) { return mem_malloc(heap, size); }

void* calloc_int(mem_heap_type* heap, uint32_t count, uint32_t size) {
  return mem_calloc(heap, count, size);
}

void* memalign_int(mem_heap_type* heap, uint32_t alignment, uint32_t size) {
  return mem_memalign(heap, alignment, size);
}

void* realloc_int(mem_heap_type* heap, void* pointer, uint32_t size) {
  return mem_realloc(heap, pointer, size);
}

void free_int(mem_heap_type* heap, void* pointer) { mem_free(heap, pointer); }

}  // namespace ravix::hprt
