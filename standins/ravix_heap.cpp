// Heaps that never reuse a block.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ZAL/mem.h"
#include "base/arithmetic.h"
#include "base/heap.h"
#include "dsp_ptr.h"
#include "kavo_host/address_space.h"
#include "ravix_heap/collectors.h"
#include "ravix_heap/pages.h"
#include "ravix_heap/user_heap.h"

namespace ravix {

void* rpc_memalign(size_t alignment, size_t size) {
  constexpr size_t kArenaSize = 128 * kMiB;
  static const uint32_t arena = kavo_host::map_private(kArenaSize);
  static std::atomic<size_t> used;
  if (size == 0 || size > kArenaSize) return nullptr;
  const size_t demand = align_up<size_t>(size + alignment + 16, 16);
  const size_t offset = used.fetch_add(demand, std::memory_order_relaxed);
  if (!fits(offset, demand, kArenaSize)) return nullptr;
  auto* block = dsp_pointer<size_t>(align_up<size_t>(arena + offset + 16, alignment));
  block[-1] = size;
  return block;
}

void* rpc_malloc(size_t size) { return rpc_memalign(16, size); }
void* rpc_calloc(size_t count, size_t size) { return rpc_malloc(count * size); }
void rpc_free(void*) {}

void* rpc_realloc(void* block, size_t size) {
  void* moved = rpc_malloc(size);
  if (block && moved) memcpy(moved, block, std::min(size, static_cast<size_t*>(block)[-1]));
  return moved;
}

void* rpc_stack_calloc(size_t count, size_t size) { return rpc_calloc(count, size); }
void* rpc_stack_realloc(void* block, size_t size) { return rpc_realloc(block, size); }
void rpc_stack_free(void*) {}

extern "C" {
void* __wrap_malloc(size_t size) { return rpc_malloc(size); }
void* __wrap_calloc(size_t count, size_t size) { return rpc_calloc(count, size); }
void* __wrap_realloc(void* block, size_t size) { return rpc_realloc(block, size); }
void* __wrap_memalign(size_t alignment, size_t size) { return rpc_memalign(alignment, size); }
void __wrap_free(void*) {}
int ZAL_mem_request(ZAL_mem_req*) { return 0; }
}

void get_heap_ptr(HeapPointers*) {}
int set_heap_caller_level(uint32_t) { return 0; }
int set_call_stack_num(uint32_t) { return 0; }
int set_heap_uaf_config(const uaf_config*) { return 0; }
int enable_heap_uaf(uint32_t) { return 0; }
int set_leak_detect(uint32_t) { return 0; }
uint16_t ravix_user_heap_set_marker(uint32_t, uint16_t instance) { return instance; }
void ravix_user_heap_get_block_info(uint32_t, const char*, uint32_t*, uint32_t*, uint32_t*) {}
void mem_gc_thread_disable() {}
uint32_t ravix_sys_mmap(uint32_t, uint32_t length) { return kavo_host::map_private(length); }
int ravix_sys_munmap(uint32_t address, uint32_t) { return !kavo_host::unmap_containing(address); }
int ravix_sys_mprotect(uint32_t address, uint32_t length, uint32_t perm) {
  return kavo_mem_mprotect(dsp_pointer(address), length, perm);
}

}  // namespace ravix
