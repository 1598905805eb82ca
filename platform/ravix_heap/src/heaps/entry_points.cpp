// The allocation entry points of the general, user and framework heaps.
#include "base/heap.h"
#include "heaps/failures.h"
#include "heaps/requests.h"
#include "omn_errors.h"
#include "ravix_heap/user_heap.h"
#include "supply/llc_pages.h"

namespace ravix {

using namespace hprt;

namespace {

// Refused requests are logged by admit and do not enter the failure count; that counts those which
// found no room even after growing. A size of 0 is refused too, so malloc(0) and realloc(block, 0)
// give nullptr without reaching the engine.
template <typename Request>
[[gnu::always_inline]] inline void* serve(mem_heap_desc& desc, const char* entry,
                                          const Request& request) {
  if (!heaps_started(entry) || !admit(entry, request)) return nullptr;
  void* block = allocate_growing(desc, entry, request);
  if (!block) {
    count_failed_request();
    request.log_failure(entry);
  }
  return block;
}

// rpcHeap is a bare engine heap without the descriptor that Growth works on, so there is one
// attempt and no growing. A failure is counted but gets no line from here.
template <typename Request>
[[gnu::always_inline]] inline void* serve_framework(const char* entry, const Request& request) {
  if (!heaps_started(entry) || !admit(entry, request)) return nullptr;
  void* block = request.try_in(rpcHeap);
  if (!block) count_failed_request();
  return block;
}

[[gnu::always_inline]] inline void free_in(mem_heap_type& heap, const char* entry, void* block) {
  if (heaps_started_noreturn(entry)) mem_free(&heap, block);
}

[[gnu::always_inline]] inline void free_in_llc_or(mem_heap_type& heap, const char* entry,
                                                  void* block) {
  // LLC blocks are recognised by address before anything else, so free and userHeap_free also take
  // what malloc_llc returned. rpc_stack_free and rpc_free do not look.
  if (addr_in_mem_pages_list(block)) return mem_free(&lHeap.engine, block);
  free_in(heap, entry, block);
}

}  // namespace

extern "C" {

// The linker's --wrap option redirects malloc to this very symbol, so the name must stay unmangled
// and unchanged.
void* __wrap_malloc(size_t size) { return serve(threadStackPool, __func__, MallocRequest{size}); }

void* __wrap_calloc(size_t count, size_t size) {
  // Count and size may each be 0x80000000 at most, so their product, which sizes the growth, is at
  // most 2^62 and fits in 64 bits.
  return serve(threadStackPool, __func__, CallocRequest{count, size});
}

void* __wrap_realloc(void* block, size_t size) {
  return serve(threadStackPool, __func__, ReallocRequest{block, size});
}

void* __wrap_memalign(size_t alignment, size_t size) {
  return serve(threadStackPool, __func__, MemalignRequest{alignment, size});
}

void __wrap_free(void* block) { free_in_llc_or(threadStackPool.engine, __func__, block); }

}  // extern "C"

void* rpc_stack_calloc(size_t count, size_t size) {
  return serve(threadStackPool, __func__, CallocRequest{count, size});
}

void* rpc_stack_realloc(void* block, size_t size) {
  // The inner braces fill the ReallocRequest base. log_failure is not virtual; serve picks this
  // type's version because it is a template on the request.
  return serve(threadStackPool, __func__, StackReallocRequest{{block, size}});
}

void rpc_stack_free(void* block) { free_in(threadStackPool.engine, __func__, block); }

void* userHeap_malloc(size_t size) { return serve(uHeap, __func__, MallocRequest{size}); }

void* userHeap_calloc(size_t count, size_t size) {
  return serve(uHeap, __func__, CallocRequest{count, size});
}

void* userHeap_realloc(void* block, size_t size) {
  return serve(uHeap, __func__, ReallocRequest{block, size});
}

void* userHeap_memalign(size_t alignment, size_t size) {
  return serve(uHeap, __func__, MemalignRequest{alignment, size});
}

int userHeap_posix_memalign(void** block, size_t alignment, size_t size) {
  // Alignments of 4, 8 or 16 pass, while 2 and 12 are refused here with an error code before serve
  // sees them.
  if (alignment < sizeof(uint32_t) || !std::has_single_bit(alignment)) return OMN_ERR_BADPARM;
  void* aligned = serve(uHeap, "userHeap_memalign", MemalignRequest{alignment, size});
  // serve gives nullptr for size 0, which counts as success and stores nullptr. In the error case
  // `*block` is left untouched.
  if (!aligned && size != 0) return OMN_ERR_NOMEMORY;
  *block = aligned;
  return OMN_SUCCESS;
}

void userHeap_free(void* block) { free_in_llc_or(uHeap.engine, __func__, block); }

void* rpc_malloc(size_t size) { return serve_framework(__func__, MallocRequest{size}); }

void* rpc_calloc(size_t count, size_t size) {
  return serve_framework(__func__, CallocRequest{count, size});
}

void* rpc_realloc(void* block, size_t size) {
  return serve_framework(__func__, ReallocRequest{block, size});
}

void* rpc_memalign(size_t alignment, size_t size) {
  return serve_framework(__func__, MemalignRequest{alignment, size});
}

void rpc_free(void* block) { free_in(rpcHeap, __func__, block); }

}  // namespace ravix
