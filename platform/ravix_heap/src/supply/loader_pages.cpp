#include "supply/loader_pages.h"

#include <tuple>

#include "base/error.h"
#include "ravix_heap/pages.h"
#include "supply/collector.h"
#include "supply/pool_pages.h"
#include "wire/mapping.h"

namespace ravix::hprt {
namespace {

constexpr int kOwnProcess = -1;
// From this size on, flushing the whole data cache is quicker than walking the range.
constexpr uint32_t kWholeCacheSize = kMiB;

int dl_init() {
  kavo_sem_init(&dl_heap.collector.wake);
  RAVIX_TRY(start_loader_collector());
  dl_heap.start.open();
  return OMN_SUCCESS;
}

bool loader_pages_started(const char* entry) {
  return dl_heap.start.is_open() || start_for(dl_heap, dl_init, entry, "INIT_DL");
}

int find_lent_pages(uint32_t address, uint32_t length, PageRange& pages) {
  const Physical physical = Physical::behind(address);
  if (physical.sid == 0) {
    return fail(physical.address == 0 ? OMN_ERR_NOPHYSICAL : OMN_ERR_BADSTREAM);
  }
  pages = PageRange::of(physical.iova(), length);
  return OMN_SUCCESS;
}

// Records a new mapping, or undoes it. The loader lock is held.
int record_mapping(uint32_t address, uint32_t length, PageType type, EmptiedParents& emptied) {
  PageRange pages;
  if (const int code = find_lent_pages(address, length, pages)) {
    kavo_mem_munmap(dsp_pointer(address), length);
    return code;
  }
  const int code = create_child_page(pages, address, length, type);
  if (code != OMN_SUCCESS && kavo_mem_munmap(dsp_pointer(address), length) == KAVO_EOK) {
    std::ignore = release_child_pages(pages, length, emptied);
  }
  return code;
}

// Leaves in `result` what the operating system answered: an address, or its code.
int map_from_pool(kavo_mem_pool_t pool, uint32_t hint, uint32_t length, PageType type,
                  uint32_t& result) {
  EmptiedParents emptied;
  ScopedLock lock(dl_heap.lock);
  result = static_cast<uint32_t>(kavo_mem_mmap4(kOwnProcess, pool, nullptr, hint, length,
                                                KAVO_PERM_READ | KAVO_PERM_WRITE,
                                                KAVO_MAP_ANONYMOUS, kNoFd, 0, 0));
  return result < kPageSize ? OMN_SUCCESS : record_mapping(result, length, type, emptied);
}

int map_growing_pool(kavo_mem_pool_t pool, uint32_t hint, uint32_t length, PageType type,
                     uint32_t& result) {
  for (;;) {
    RAVIX_TRY(map_from_pool(pool, hint, length, type, result));
    if (result >= kPageSize) return OMN_SUCCESS;
    if (result != KAVO_EMEM) break;
    RAVIX_TRY(mem_pool_grow(length));
  }
  HEAP_LOG("Error: %s: kavo_mem_mmap4 failed with %u for size: %d mem_page_type: %d (tidK 0x%x)\n",
           "__ravix_sys_mmap", result, length, type, kavo_thread_get_id());
  return static_cast<int>(result);
}

void discard_cached_lines(uint32_t address, uint32_t length) {
  if (length < kWholeCacheSize) {
    kavo_mem_cache_clean(address, length, KAVO_CACHE_INVALIDATE, KAVO_DCACHE);
  } else {
    kavo_mem_cache_clean(0, 0, KAVO_CACHE_FLUSH_ALL, KAVO_DCACHE);
  }
}

int unmap(uint32_t address, uint32_t length) {
  PageRange pages;
  RAVIX_TRY(find_lent_pages(address, length, pages));
  discard_cached_lines(address, length);

  EmptiedParents emptied;
  ScopedLock lock(dl_heap.lock);
  if (const int code = kavo_mem_munmap(dsp_pointer(address), length)) {
    HEAP_LOG(
        "ERROR 0x%x: %s kavo_mem_munmap failed for vaddr 0x%p iova 0x%llx size 0x%zx (tidK 0x%x)\n",
        code, "__ravix_sys_munmap", address, pages.iova(), length, kavo_thread_get_id());
    stop_unless_exiting();
    return OMN_SUCCESS;
  }
  return release_child_pages(pages, length, emptied);
}

bool lies_in_one_parent(const PageRange& pages) {
  if (!dl_heap.start.is_open()) return false;
  ScopedLock lock(dl_heap.lock);
  return find_child_page(pages).parent;
}

int queue_or_unmap(uint32_t address, uint32_t length) {
  PageRange pages;
  RAVIX_TRY(find_lent_pages(address, length, pages));
  if (lies_in_one_parent(pages)) return add_gc_node(dl_heap, address, length, PageType::Loader);
  __ravix_sys_munmap(address, length);
  return OMN_SUCCESS;
}

}  // namespace

uint32_t __ravix_sys_mmap(uint32_t hint, uint32_t length, PageType type) {
  if (!loader_pages_started(__func__)) return 0;
  kavo_mem_pool_t pool;
  if (kavo_mem_pool_attach(KAVO_POOL_HLOS, &pool) != KAVO_EOK) return kNoMapping;

  uint32_t address = 0;
  const int code = map_growing_pool(pool, hint, length, type, address);
  if (code == OMN_SUCCESS) return address;
  HEAP_LOG("Error: %s failed with 0x%x for size: %d mem_page_type: %d (tidK 0x%x)\n", __func__,
           code, length, type, kavo_thread_get_id());
  return kNoMapping;
}

int __ravix_sys_munmap(uint32_t address, uint32_t length) {
  if (!loader_pages_started(__func__)) return OMN_SUCCESS;
  const int code = unmap(address, length);
  if (code != OMN_SUCCESS) {
    HEAP_LOG("Error 0x%x: HEAP Failed while deleting the user heap memory region for(tidK 0x%x)\n",
             code, kavo_thread_get_id());
  }
  return code;
}

}  // namespace ravix::hprt

namespace ravix {

uint32_t ravix_sys_mmap(uint32_t hint, uint32_t length) {
  return hprt::__ravix_sys_mmap(hint, length, hprt::PageType::Loader);
}

int ravix_sys_munmap(uint32_t address, uint32_t length) {
  const int code = hprt::queue_or_unmap(address, length);
  if (code != OMN_SUCCESS) {
    HEAP_LOG("Error 0x%x: %s Failed for vaddr 0x%p size 0x%zx (tidK 0x%x)\n", code, __func__,
             address, length, kavo_thread_get_id());
  }
  return code;
}

int ravix_sys_mprotect(uint32_t address, uint32_t length, uint32_t perm) {
  return kavo_mem_mprotect(dsp_pointer(address), length, perm);
}

}  // namespace ravix
