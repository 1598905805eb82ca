// The LLC heap's start and its entry points.
#include "base/error.h"
#include "heaps/requests.h"
#include "ravix_heap/llc_heap.h"
#include "supply/collector.h"
#include "supply/loans.h"

namespace ravix::hprt {
namespace {

constexpr uint32_t kInitialSize = 2 * kMiB;

int low_llc_heap(mem_heap_type*) { return 0; }

int start_llc_heap() {
  // An earlier start may have failed only at its collector.
  if (!is_running(lHeap.engine)) {
    lHeap.heap_type = HeapType::Llc;
    uint32_t address = 0;
    // A failed mapping leaves before the engine is set up, so a later start finds it not running
    // and maps again.
    RAVIX_TRY(mem_map_llc_heap(lHeap, address, kInitialSize));
    init_descriptor(lHeap, dsp_pointer(address), kInitialSize, low_llc_heap);
  }
  lHeap.start.open();
  return mem_gc_thread_initialize(lHeap, "gc_thread_llc", mem_gc_thread_run);
}

int mem_alloc_init_llc() {
  const int code = start_llc_heap();
  if (code != OMN_SUCCESS) {
    HEAP_LOG("Error 0x%x : LLC HEAP initialization failed (tidK 0x%x)\n", code,
             kavo_thread_get_id());
  }
  return code;
}

// The first LLC request starts this heap. Once the gate is open, the test costs a single look and
// start_for is not called.
bool llc_started(const char* entry) {
  return lHeap.start.is_open() || start_for(lHeap, mem_alloc_init_llc, entry, "INIT_HEAP_LLC");
}

// A request that can never be met must not make the heap grow.
template <typename Request>
[[gnu::always_inline]] inline void* serve_if_sound(const char* entry, const Request& request) {
  // Unlike admit in malloc_llc, this refuses without a log line.
  return request.is_sound() ? allocate_growing(lHeap, entry, request) : nullptr;
}

}  // namespace

}  // namespace ravix::hprt

namespace ravix {

using namespace hprt;

void* malloc_llc(size_t size) {
  const MallocRequest request{size};
  if (!llc_started(__func__) || !admit(__func__, request)) return nullptr;
  return allocate_growing(lHeap, __func__, request);
}

void* calloc_llc(size_t count, size_t size) {
  return llc_started(__func__) ? serve_if_sound(__func__, CallocRequest{count, size}) : nullptr;
}

void* realloc_llc(void* block, size_t size) {
  if (!llc_started(__func__)) return nullptr;
  // Zero lies outside the request range, so serve_if_sound would return nullptr and the engine
  // would not see the block at all.
  if (size == 0) return mem_realloc(&lHeap.engine, block, 0);
  return serve_if_sound(__func__, ReallocRequest{block, size});
}

void* memalign_llc(size_t alignment, size_t size) {
  if (!llc_started(__func__)) return nullptr;
  // For size 100 and alignment 64, growth is asked for 100 + 128 bytes plus a minimum chunk, which
  // leaves room to move the block up to its alignment.
  return serve_if_sound(__func__, MemalignRequest{alignment, size});
}

}  // namespace ravix
