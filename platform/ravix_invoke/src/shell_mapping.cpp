#include "shell_mapping.h"

#include "base/arithmetic.h"
#include "base/error.h"
#include "drivers/mapping.h"
#include "kavo/thread.h"
#include "ravix_process/process.h"
#include "static_maps.h"

namespace ravix {
namespace {

uint64_t pages_spanned(uint64_t address, uint64_t size) {
  return align_up(address % kPageSize + size, kPageSize);
}

int map_pages(int fd, const PageEntry& page, int client, uint64_t& address) {
  RAVIX_TRY(ravix_mmap(fd, align_down(page.addr, kPageSize), 0, pages_spanned(page.addr, page.size),
                       KAVO_CACHE_WRITEBACK, kReadWrite, client, &address));
  address += page.addr % kPageSize;
  return OMN_SUCCESS;
}

int unmap_pages(uint64_t address, uint64_t size, int client) {
  return ravix_munmap(align_down(address, kPageSize), pages_spanned(address, size), client);
}

int premap(PersistentHeader& header, const PageEntry& page, uint64_t& address, int& kavo_code) {
  if (header.mapped) return OMN_ERR_ALREADYMAPPED;
  RAVIX_TRY(map_pages(kNoFd, page, kOwnClient, address));
  kavo_code = kavo_mem_cache_clean(address, page.size, KAVO_CACHE_FLUSH, KAVO_DCACHE);
  if (kavo_code != KAVO_EOK || header.mapped.exchange(true)) {
    unmap_pages(address, page.size, kOwnClient);
    return kavo_code != KAVO_EOK ? OMN_ERR_CACHE : OMN_ERR_ALREADYMAPPED;
  }
  header.physical = page.addr;
  header.address = address;
  header.size = page.size;
  return OMN_SUCCESS;
}

void record_event(const char* what, int fd, const PageEntry& page, uint64_t address, MapKind kind) {
  RAVIX_RING("%s: tidK 0x%x, DSP VA 0x%llx, PA 0x%llx, size %llu, flags 0x%x, fd %d, pidA %u\n",
             what, kavo_thread_get_id(), address, page.addr, page.size, kind, fd,
             application_pid());
}

}  // namespace

int ravix_invoke_premap_persistent_header(invoke_process& proc, uint32_t pid,
                                          const PageEntry& page) {
  uint64_t address = 0;
  int kavo_code = KAVO_EOK;
  if (const int code = premap(proc.header, page, address, kavo_code)) {
    return RAVIX_FAIL(code, "Error 0x%x (Kavo err: 0x%x): %s failed for iova 0x%llx, size %llu\n",
                      kavo_code, __func__, page.addr, page.size);
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s done for pidA %d with VA 0x%llx, PA 0x%llx, size %llu\n",
            __func__, pid, address, page.addr, page.size);
  return OMN_SUCCESS;
}

void ravix_unmap_persistent_header(invoke_process& proc) {
  PersistentHeader& header = proc.header;
  if (header.mapped.exchange(false)) unmap_pages(header.address, header.size, kOwnClient);
  header.physical = header.address = header.size = 0;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s done", __func__);
}

int ravix_invoke_static_map_add(invoke_process& proc, int fd, MapKind kind, uint64_t caller_address,
                                const PageEntry& page) {
  if (kind != RAVIX_MAP_STATIC && kind != RAVIX_MAP_STATIC_PRIVATE) return OMN_SUCCESS;
  auto map = rpc_make<static_map>();
  if (!map) {
    return RAVIX_FAIL(
        OMN_ERR_NORPCMEMORY,
        "Error 0x%x: %s failed for fd %d, flags 0x%x, virt 0x%llx, PA 0x%llx, size %lld", __func__,
        fd, kind, caller_address, page.addr, page.size);
  }
  map->pages = 1;
  map->flags = kind;
  map->fd = fd;
  map->physical = {page.addr, page.addr + page.size};
  map->start = map->physical.start;
  map->end = map->physical.end;
  if (caller_address != 0) map->caller = {caller_address, caller_address + page.size};

  ScopedLock lock(proc.lock);
  (kind == RAVIX_MAP_STATIC ? proc.live.static_maps : proc.live.private_maps)
      .push_back(*map.release());
  return OMN_SUCCESS;
}

int ravix_invoke_static_map_validate_and_map(invoke_process& proc, int fd, const PageEntry& page,
                                             int client, uint64_t* address) {
  FoundMap found{};
  RAVIX_TRY(ravix_invoke_find_map(proc, fd, page.addr, page.size, found));
  if (const int code = map_pages(fd, page, client, *address)) return fail(code);
  record_event("map", fd, page, *address, found.flags);
  return OMN_SUCCESS;
}

int ravix_invoke_validate_and_unmap(invoke_process& proc, int fd, const PageEntry& page, int client,
                                    uint64_t address) {
  FoundMap found{};
  RAVIX_TRY(ravix_invoke_find_map(proc, fd, page.addr, page.size, found));
  if (const int code = unmap_pages(address, page.size, client)) return fail(code);
  record_event("unmap", fd, page, address, found.flags);
  return OMN_SUCCESS;
}

}  // namespace ravix
