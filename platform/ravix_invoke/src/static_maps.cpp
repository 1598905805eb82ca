#include "static_maps.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "base/error.h"
#include "drivers/mapping.h"
#include "fd_maps.h"

namespace ravix {
namespace {

// Records of memory that belongs to the heaps, which outlive the process record. Its lock and the
// process lock are never held together.
struct GlobalMaps {
  Mutex lock;
  List<static_map> list;
};
constinit GlobalMaps gpmaps;

constexpr char kCreate[] = "ravix_invoke_mmap_create";

RpcPtr<static_map> unlink_global_map(static_map& map) {
  map.unlink();
  return RpcPtr<static_map>(&map);
}

int map_and_link(invoke_process& proc, RpcPtr<static_map>& map, const PageEntry& page,
                 uint64_t& start) {
  if (!fits_u32(page.size)) return OMN_ERR_BADPARM;
  uint64_t validated = 0;
  RAVIX_TRY(ravix_mmap_validate(map->fd, page.addr, 0, page.size, map->flags, KAVO_CACHE_WRITEBACK,
                                kReadWrite, &validated));
  if (const int code = ravix_mem_map_region(page, kReadWrite, KAVO_CACHE_WRITEBACK, map->set,
                                            &start, validated)) {
    ravix_munmap_va(map->fd, validated, page.size);
    return code;
  }
  ravix_mem_dirty(map->set.get());
  map->physical = {page.addr, page.addr + page.size};
  map->start = start;
  map->end = start + page.size;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: flags 0x%x start %llx rstart %llx size %llx", kCreate,
            map->flags, start, map->caller.start, page.size);

  ScopedLock lock(proc.lock);
  const bool holds_arguments = map->flags == RAVIX_MAP_STATIC;
  proc.static_count += holds_arguments;
  (holds_arguments ? proc.live.static_maps : proc.live.private_maps).push_back(*map.release());
  return OMN_SUCCESS;
}

int link_pool_record(invoke_process& proc, RpcPtr<static_map>& map) {
  ScopedLock lock(proc.lock);
  proc.live.pool_records.push_back(*map.release());
  return OMN_SUCCESS;
}

int link_global_map(RpcPtr<static_map>& map) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: flags 0x%x gpmaps %p start_vaddr 0x%llx end_vaddr 0x%llx",
            kCreate, map->flags, &gpmaps, map->start, map->end);
  ScopedLock lock(gpmaps.lock);
  gpmaps.list.push_back(*map.release());
  return OMN_SUCCESS;
}

int link_protected_map(invoke_process& proc, RpcPtr<static_map>& map) {
  ScopedLock lock(proc.lock);
  if (proc.protected_map) return OMN_ERR_ALREADYMAPPED;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "cpz paddr %llx %llx", map->start, map->end);
  proc.protected_map = map.release();
  return OMN_SUCCESS;
}

// Takes the record on success. Another thread may then free it at once.
int link(invoke_process& proc, RpcPtr<static_map>& map, const PageEntry& page, uint64_t& start) {
  switch (map->flags) {
    case RAVIX_MAP_STATIC:
    case RAVIX_MAP_STATIC_PRIVATE:
      return map_and_link(proc, map, page, start);
    case RAVIX_MAP_ADD_PAGES:
    case RAVIX_MAP_ADD_PAGES_POOL:
    case RAVIX_MAP_ADD_PAGES_TSTACK:
      return link_pool_record(proc, map);
    case RAVIX_MAP_HEAP:
    case RAVIX_MAP_REMOTE_HEAP:
    case RAVIX_MAP_ADD_PAGES_LLC:
      return link_global_map(map);
    case RAVIX_MAP_PROTECTED:
      return link_protected_map(proc, map);
    default:
      return OMN_ERR_UNSUPPORTED;
  }
}

int create(invoke_process& proc, int fd, MapKind kind, uint64_t caller_address,
           std::span<const PageEntry> pages, uint64_t& start) {
  if (kind == RAVIX_MAP_RESERVED || pages.empty()) return OMN_ERR_BADPARM;
  const PageEntry page = pages.front();
  if (!fits(std::max(page.addr, caller_address), page.size, UINT64_MAX)) return OMN_ERR_BADPARM;

  auto map = rpc_make<static_map>();
  if (!map) return OMN_ERR_NORPCMEMORY;
  map->pages = static_cast<int32_t>(pages.size());
  map->flags = kind;
  map->fd = fd;
  map->start = start = page.addr;
  map->end = page.addr + page.size;
  if (caller_address != 0) map->caller = {caller_address, caller_address + page.size};
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s for fd %d virt %llx flags %x num pages %d", kCreate, fd,
            caller_address, kind, map->pages);

  const int code = link(proc, map, page, start);
  static_map_free(std::move(map));
  return code;
}

RpcPtr<static_map> take_process_map(invoke_process& proc, uint64_t address, uint64_t length) {
  ScopedLock lock(proc.lock);
  static_map* map = proc.live.static_maps.find_if([&](const static_map& candidate) {
    return candidate.covers(address, length) && !candidate.is_held();
  });
  if (!map) map = find_covering(proc.live.pool_records, address, length);
  if (!map) map = find_covering(proc.live.private_maps, address, length);
  return map ? unlink_static_map(proc, *map) : nullptr;
}

RpcPtr<static_map> take_global_map(uint64_t address, uint64_t length) {
  ScopedLock lock(gpmaps.lock);
  static_map* map = find_covering(gpmaps.list, address, length);
  return map && !map->is_held() ? unlink_global_map(*map) : nullptr;
}

bool describe_fd_map(invoke_process& proc, int fd, FoundMap& found) {
  ScopedLock lock(proc.lock);
  const fd_map* map = fd >= 0 ? find_fd_map(proc, fd) : nullptr;
  if (map)
    found = {map->flags, map->length ? map->dsp.start : 0, static_cast<uint32_t>(map->length)};
  return map != nullptr;
}

bool add_module_reference(Mutex& mutex, List<static_map>& list, uint32_t address, uint32_t length,
                          uint32_t kind) {
  ScopedLock lock(mutex);
  static_map* map = list.find_if([&](const static_map& candidate) {
    return candidate.covers(address, length) && candidate.flags == kind;
  });
  if (!map) return false;
  ++map->module_refs;
  return true;
}

enum class Release { NoMap, NotHeld, Dropped };

// Drops a reference that a module took, on the first covering record that has one. The record
// stays: the application's reference outlasts those of modules. The caller holds the list's lock.
Release drop_module_reference(const List<static_map>& list, uint32_t address, uint32_t length) {
  static_map* held = list.find_if(
      [&](const static_map& map) { return map.covers(address, length) && map.module_refs != 0; });
  if (!held) return find_covering(list, address, length) ? Release::NotHeld : Release::NoMap;
  --held->module_refs;
  return Release::Dropped;
}

Release drop_process_reference(invoke_process& proc, uint32_t address, uint32_t length) {
  ScopedLock lock(proc.lock);
  return drop_module_reference(proc.live.static_maps, address, length);
}

Release drop_global_reference(uint32_t address, uint32_t length) {
  ScopedLock lock(gpmaps.lock);
  for (const static_map& map : gpmaps.list) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "ravix_invoke_mmap_release MAP->START_VADDR %llx", map.start);
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "ravix_invoke_mmap_release MAP->end_vaddr %llx", map.end);
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "ravix_invoke_mmap_release start %x", address);
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "ravix_invoke_mmap_release end %x", address + length);
  }
  return drop_module_reference(gpmaps.list, address, length);
}

}  // namespace

RpcPtr<static_map> unlink_static_map(invoke_process& proc, static_map& map) {
  map.unlink();
  proc.static_count -= map.is_counted();
  return RpcPtr<static_map>(&map);
}

void static_map_free(RpcPtr<static_map> map) {
  if (!map) return;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: me %x start 0x%llx end 0x%llx flags %d", __func__, map.get(),
            map->start, map->end, map->flags);
  // A mapped kind is the PD's until here: the application cannot take it back while this record
  // names it, so the PD lets go of it itself.
  AddressRange mapped{map->start, map->end};
  if (const int code = end_mapping(map->fd, map->set, mapped).written.mark_code)
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed\n", code, __func__);
}

int ravix_invoke_mmap_create(invoke_process& proc, int fd, uint32_t flags, uint64_t caller_address,
                             std::span<const PageEntry> pages, uint64_t* address) {
  uint64_t start = 0;
  if (const int code = create(proc, fd, MapKind{flags}, caller_address, pages, start)) {
    return RAVIX_FAIL(code, "Error 0x%x: %s failed. flags 0x%x, numpages %d\n", __func__, flags,
                      pages.size());
  }
  if (address) *address = start;
  return OMN_SUCCESS;
}

int ravix_invoke_mmap_create32(invoke_process& proc, uint32_t flags, uint32_t caller_address,
                               std::span<const PageEntry> pages, uint32_t* address) {
  uint64_t start = 0;
  RAVIX_TRY(ravix_invoke_mmap_create(proc, kNoFd, flags, caller_address, pages, &start));
  if (address) *address = static_cast<uint32_t>(start);
  return OMN_SUCCESS;
}

int ravix_invoke_mmap_destroy(invoke_process& proc, uint64_t address, uint64_t length,
                              uint32_t* flags) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: buf 0x%llx len 0x%llx", __func__, address, length);
  RpcPtr<static_map> map = take_process_map(proc, address, length);
  if (!map) map = take_global_map(address, length);
  if (!map) {
    return RAVIX_FAIL(OMN_ERR_NOMAPPING, "Error 0x%x: %s failed, buf 0x%llx length 0x%llx\n",
                      __func__, address, length);
  }
  if (flags) *flags = map->flags;
  static_map_free(std::move(map));
  return OMN_SUCCESS;
}

int ravix_invoke_find_map(invoke_process& proc, int fd, uint64_t address, uint64_t length,
                          FoundMap& found) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s buf 0x%llx len 0x%llx", __func__, address, length);
  const auto search = [&](Mutex& mutex, const List<static_map>& list) {
    ScopedLock lock(mutex);
    const static_map* map = find_covering(list, address, length);
    if (map) found = {.flags = map->flags};
    return map != nullptr;
  };
  if (!describe_fd_map(proc, fd, found) && !search(proc.lock, proc.live.static_maps) &&
      !search(proc.lock, proc.live.pool_records) && !search(proc.lock, proc.live.private_maps) &&
      !search(gpmaps.lock, gpmaps.list)) {
    return RAVIX_FAIL(OMN_ERR_NOMAPPING, "Error 0x%x: %s failed for fd %d buf 0x%llx len 0x%llx\n",
                      __func__, fd, address, length);
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH,
            "%s: Successfully found mapping for addr 0x%llx len 0x%llx flags 0x%x", __func__,
            address, length, found.flags);
  return OMN_SUCCESS;
}

int ravix_invoke_mmap_addref(invoke_process* proc, uint32_t address, uint32_t length,
                             uint32_t kind) {
  if (proc && add_module_reference(proc->lock, proc->live.static_maps, address, length, kind))
    return OMN_SUCCESS;
  if (add_module_reference(gpmaps.lock, gpmaps.list, address, length, kind)) return OMN_SUCCESS;
  return RAVIX_FAIL(OMN_ERR_NOMAPPING, "Error 0x%x: %s failed\n", __func__);
}

// One release gives back one reference that a module took: never the application's, nor one that
// a running call holds.
int ravix_invoke_mmap_release(invoke_process* proc, uint32_t address, uint32_t length) {
  const Release own = proc ? drop_process_reference(*proc, address, length) : Release::NoMap;
  if (own == Release::Dropped) return OMN_SUCCESS;
  const Release global = drop_global_reference(address, length);
  if (global == Release::Dropped) return OMN_SUCCESS;
  if (own == Release::NoMap && global == Release::NoMap)
    return RAVIX_FAIL(OMN_ERR_NOMAPPING, "Error 0x%x: %s failed\n", __func__);
  return RAVIX_FAIL(OMN_ERR_MAPINUSE,
                    "Error 0x%x: %s refused: no module holds a reference on 0x%x of length 0x%x\n",
                    __func__, address, length);
}

}  // namespace ravix
