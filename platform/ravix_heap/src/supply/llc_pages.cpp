#include "supply/llc_pages.h"

#include "base/error.h"
#include "base/heap.h"
#include "supply/page_range.h"

namespace ravix::hprt {
namespace {

struct LlcPages : ListNode<> {
  PageRange range;
};

constinit List<LlcPages> llc_pages;  // guarded by the descriptor's lock

LlcPages* find_pages(uint64_t iova) {
  const PageRange page = PageRange::of(iova, 1);
  return llc_pages.find_if([&](const LlcPages& pages) { return pages.range.contains(page); });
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
