#include "heaps/llc.h"

#include "base/error.h"
#include "base/heap.h"
#include "heaps/requests.h"
#include "ravix_heap/llc_heap.h"
#include "supply/collector.h"
#include "supply/loans.h"
#include "supply/page_range.h"

namespace ravix::hprt {
namespace {

constexpr uint32_t kInitialSize = 2 * kMiB;

struct LlcPages : ListNode<> {
  PageRange range;
};

constinit List<LlcPages> llc_pages;  // guarded by the descriptor's lock

LlcPages* find_pages(uint64_t iova) {
  const PageRange page = PageRange::of(iova, 1);
  return llc_pages.find_if([&](const LlcPages& pages) { return pages.range.contains(page); });
}

int low_llc_heap(mem_heap_type*) { return 0; }

int start_llc_heap() {
  // An earlier start may have failed only at its collector.
  if (!is_running(lHeap.engine)) {
    lHeap.heap_type = HeapType::Llc;
    uint32_t address = 0;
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

bool llc_started(const char* entry) {
  return lHeap.start.is_open() || start_for(lHeap, mem_alloc_init_llc, entry, "INIT_HEAP_LLC");
}

// A request that can never be met must not make the heap grow.
template <typename Request>
[[gnu::always_inline]] inline void* serve_if_sound(const char* entry, const Request& request) {
  return request.is_sound() ? allocate_growing(lHeap, entry, request) : nullptr;
}

}  // namespace

int record_llc_pages(uint64_t iova, uint32_t length) {
  auto pages = rpc_make<LlcPages>();
  if (!pages) return fail(OMN_ERR_NORPCMEMORY);
  pages->range = PageRange::of(iova, length);
  ScopedLock lock(lHeap.lock);
  llc_pages.push_back(*pages.release());
  return OMN_SUCCESS;
}

void forget_llc_pages(uint32_t address) {
  const Physical physical = Physical::behind(address);
  ScopedLock lock(lHeap.lock);
  if (const RpcPtr<LlcPages> pages{find_pages(physical.iova())}) pages->unlink();
}

bool is_in_llc_pages(const void* pointer) {
  const Physical physical = Physical::behind(reinterpret_cast<uintptr_t>(pointer));
  if (physical.lookup_code != KAVO_EOK) {
    HEAP_LOG("Error 0x%d : %s kavo_lookup_physaddr_64_2 failed for va 0x%p", physical.lookup_code,
             "addr_in_mem_pages_list", pointer);
    return false;
  }
  ScopedLock lock(lHeap.lock);
  return find_pages(physical.iova());
}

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
  if (size == 0) return mem_realloc(&lHeap.engine, block, 0);
  return serve_if_sound(__func__, ReallocRequest{block, size});
}

void* memalign_llc(size_t alignment, size_t size) {
  if (!llc_started(__func__)) return nullptr;
  return serve_if_sound(__func__, MemalignRequest{alignment, size});
}

}  // namespace ravix
