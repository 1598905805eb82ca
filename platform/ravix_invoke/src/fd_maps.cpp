// Registering descriptors, and the references that need no mapping work.
#include "fd_maps.h"

#include <algorithm>
#include <utility>

#include "base/arithmetic.h"
#include "base/error.h"
#include "current_process.h"
#include "drivers/mapping.h"

namespace ravix {
namespace {

// A map request that completes a placeholder registers it, and its unmap request ends that. Its
// pages must hold what the call that made it said the buffer holds.
int register_again(fd_map& map, const PageEntry& page, MapKind kind, Registration mode) {
  if (mode == Registration::ByCall) {
    ++map.held.calls;
    return OMN_SUCCESS;
  }
  if (map.physical.start != 0) return OMN_ERR_ALREADY;
  if (!fits(map.offset, map.length, page.size)) return OMN_ERR_BADSIZE;
  map.physical = {page.addr, page.addr + page.size};
  map.flags = kind;
  map.held.registration = true;
  return OMN_SUCCESS;
}

int register_fd(invoke_process& proc, int fd, uint32_t offset, uint64_t length,
                const PageEntry& page, MapKind kind, Registration mode) {
  if (!fits(page.addr, page.size, UINT64_MAX)) return OMN_ERR_BADPARM;
  RpcPtr<fd_map> fresh;
  ScopedLock lock(proc.lock);
  if (!find_fd_map(proc, fd)) {
    const ScopedUnlock unlock(proc.lock);
    fresh = rpc_make<fd_map>();
  }
  // Another thread may have brought the same descriptor meanwhile.
  if (fd_map* known = find_fd_map(proc, fd)) return register_again(*known, page, kind, mode);
  if (!fresh) return OMN_ERR_NORPCMEMORY;

  fresh->placeholder = page.addr == 0;
  if (!fresh->placeholder) {
    // The buffer is no longer than its pages past the offset.
    if (offset > page.size) return OMN_ERR_BADSIZE;
    length = std::min(length, page.size - offset);
  }
  fresh->fd = fd;
  fresh->offset = offset;
  fresh->length = length;
  fresh->physical = {page.addr, page.addr + page.size};
  fresh->held.registration = mode == Registration::ByRequest;
  fresh->held.calls = mode == Registration::ByCall;
  fresh->flags = fresh->placeholder ? RAVIX_MAP_FD_DELAYED : kind;
  proc.live.fd_maps.push_back(*fresh.release());
  ++proc.fd_count;
  return OMN_SUCCESS;
}

// The count that an operation takes or drops, and whether it takes.
uint32_t* count_of(FdHolders& held, BufferRef operation, bool& takes) {
  takes = static_cast<int32_t>(operation) > 0;
  switch (operation) {
    case BufferRef::Take:
    case BufferRef::Drop:
      return &held.taken;
    case BufferRef::Lend:
    case BufferRef::Return:
      return &held.lent;
    case BufferRef::Hold:
    case BufferRef::Release:
      return &held.holds;
    default:
      return nullptr;
  }
}

// Packets take, lend and drop references, and a queue holds and releases the memory that it lives
// in. Each lets go only of what its own kind took, here after `dropped` drops of the same kind that
// come before it in the same packet. A refused drop changes nothing.
int admits(const fd_map& map, BufferRef operation, uint32_t dropped) {
  if (operation == BufferRef::Query) return OMN_SUCCESS;
  FdHolders held = map.held;
  bool takes = false;
  const uint32_t* count = count_of(held, operation, takes);
  if (!count || (takes && !is_held(map))) return OMN_ERR_MAPINUSE;
  if (takes || *count > dropped) return OMN_SUCCESS;
  if (operation == BufferRef::Release) return OMN_ERR_MAPINUSE;
  RAVIX_LOG(ZAL_LOG_ERROR, "ravix_buffer_ref: Attempting to remove last reference to buffer %d",
            map.fd);
  return OMN_ERR_EXITING;
}

void apply(fd_map& map, BufferRef operation) {
  bool takes = false;
  uint32_t* count = count_of(map.held, operation, takes);
  if (!count) return;
  if (takes)
    ++*count;
  else
    --*count;
}

uint32_t drops_before(std::span<const BufferUse> uses, size_t index) {
  const BufferUse& use = uses[index];
  if (static_cast<int32_t>(use.operation) >= 0) return 0;
  return static_cast<uint32_t>(
      std::count_if(uses.begin(), uses.begin() + index, [&](const BufferUse& earlier) {
        return earlier.fd == use.fd && earlier.operation == use.operation;
      }));
}

fd_map* find_mapped(const invoke_process& proc, int fd) {
  fd_map* map = find_fd_map(proc, fd);
  if (!map)
    RAVIX_LOG(ZAL_LOG_ERROR, "ravix_buffer_ref: Unknown buffer %d", fd);
  else if (!map->set)
    RAVIX_LOG(ZAL_LOG_ERROR, "ravix_buffer_ref: No mapping for buffer %d", fd);
  return map && map->set ? map : nullptr;
}

}  // namespace

RpcPtr<fd_map> unlink_fd_map(invoke_process& proc, fd_map& map) {
  map.unlink();
  --proc.fd_count;
  return RpcPtr<fd_map>(&map);
}

SetPtr end_registration(fd_map& map, AddressRange& mapped) {
  map.held.registration = false;
  map.asked_for = false;
  if (map.placeholder) {
    map.physical = {};
    map.flags = RAVIX_MAP_FD_DELAYED;
  }
  mapped = std::exchange(map.dsp, {});
  return std::move(map.set);
}

int ravix_invoke_static_map_fd_alloc(invoke_process& proc, int fd, uint32_t offset, uint64_t length,
                                     const PageEntry& page, MapKind kind, Registration mode) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: fd=%d, offset=%u, start=0x%llx, size=0x%llx flags 0x%x",
            __func__, fd, offset, page.addr, page.size, kind);
  const int code = register_fd(proc, fd, offset, length, page, kind, mode);
  if (!code) return OMN_SUCCESS;
  return RAVIX_FAIL(code, "Error 0x%x: %s failed fd %d flags 0x%x offset %u len 0x%llx\n", __func__,
                    fd, kind, offset, length);
}

void free_fd_map(RpcPtr<fd_map> map) {
  if (map) static_cast<void>(end_mapping(map->fd, map->set, map->dsp));
}

int ravix_invoke_static_map_fd_free(invoke_process& proc, int fd) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s fd %d", __func__, fd);
  ScopedLock lock(proc.lock);
  fd_map* map = find_fd_map(proc, fd);
  if (!map) return OMN_SUCCESS;
  // A handle argument's record is its call's, not a registration. A placeholder's calls may go on
  // without the registration; nobody else may.
  const FdHolders& held = map->held;
  const bool in_use =
      mapping_holders(*map) != 0 || (!map->placeholder && (!held.registration || held.calls != 0));
  if (in_use) return RAVIX_FAIL(OMN_ERR_MAPINUSE, "Error 0x%x: %s failed, fd %d", __func__, fd);

  // Detached under the lock, so that later users of a placeholder never see the set go.
  AddressRange range;
  SetPtr set = end_registration(*map, range);
  const RpcPtr<fd_map> removed = is_unused(*map) ? unlink_fd_map(proc, *map) : nullptr;
  lock.unlock();
  if (!set) return OMN_SUCCESS;

  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s destroy DSP mapping for fd %d", __func__, fd);
  const AddressRange mapped = range;
  const ravix_mem* const ended = set.get();
  const WriteBack outcome = end_mapping(fd, set, range).written;
  if (outcome.mark_code) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "ERROR %x: %s ravix_mem_set_flush failed for start_vaddr=0x%llx, end_vaddr=0x%llx",
              outcome.mark_code, __func__, mapped.start, mapped.end);
  }
  if (outcome.sync_code) RAVIX_LOG(ZAL_LOG_ERROR, "ERROR: ravix_mem_sync_flush for %p", ended);
  return OMN_SUCCESS;
}

int ravix_invoke_static_map_fd_find(invoke_process& proc, std::span<BufferUse> uses,
                                    const BufferUseCheck* check, size_t& at) {
  at = 0;
  int refused = OMN_SUCCESS;  // by the check, which has said why
  const int code = [&] {
    ScopedLock lock(proc.lock);
    // Every buffer is looked at before any reference changes, under the one lock.
    for (; at < uses.size(); ++at) {
      BufferUse& use = uses[at];
      const fd_map* map = find_mapped(proc, use.fd);
      if (!map) return OMN_ERR_NOMAPPING;
      // A registered offset lies inside the pages.
      use.place = {static_cast<uint32_t>(map->dsp.start + map->offset),
                   static_cast<uint32_t>(map->dsp.size() - map->offset), map->set->stream_id};
      RAVIX_TRY(admits(*map, use.operation, drops_before(uses, at)));
      if (check && (refused = check->check(check->context, at, use.place))) return refused;
    }
    if (check && (refused = check->accept(check->context))) return refused;
    for (const BufferUse& use : uses) apply(*find_fd_map(proc, use.fd), use.operation);
    return OMN_SUCCESS;
  }();
  if (!code || refused) return code;
  return RAVIX_FAIL(code, "Error 0x%x: %s failed (fd %d, ref %d)", __func__, uses[at].fd,
                    uses[at].operation);
}

int ravix_invoke_static_map_fd_let_go(invoke_process& proc, std::span<const int> dropped) {
  for (const int fd : dropped) {
    ScopedLock lock(proc.lock);
    fd_map* map = find_fd_map(proc, fd);
    if (const int returned = map ? return_registration(proc, *map, __func__) : 0) {
      RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s apps_mem_dma_handle_unmap failed for fd %d \n",
                returned, __func__, fd);
    }
  }
  return OMN_SUCCESS;
}

int ravix_buffer_refs(std::span<BufferUse> uses, const BufferUseCheck* check, size_t& at) {
  at = 0;
  return with_process(ravix_invoke_static_map_fd_find, uses, check, at);
}

void ravix_buffer_refs_end(std::span<const int> dropped) {
  static_cast<void>(with_process(ravix_invoke_static_map_fd_let_go, dropped));
}

int ravix_buffer_ref(int fd, BufferRef operation, uint32_t* address, uint32_t* length,
                     uint32_t* stream_id) {
  BufferUse use{fd, operation, {}};
  size_t at = 0;
  const int code = ravix_buffer_refs({&use, 1}, nullptr, at);
  if (address) *address = use.place.address;
  if (length) *length = use.place.length;
  if (stream_id) *stream_id = use.place.stream_id;
  if (!code && static_cast<int32_t>(operation) < 0) ravix_buffer_refs_end({&fd, 1});
  return code;
}

int ravix_invoke_fd_getinfo(invoke_process& proc, int fd, uint32_t* length) {
  ScopedLock lock(proc.lock);
  const fd_map* map = find_fd_map(proc, fd);
  if (!map) return RAVIX_FAIL(OMN_ERR_NOMAPPING, "Error 0x%x: %s failed\n", __func__);
  if (length) *length = static_cast<uint32_t>(map->length);
  return OMN_SUCCESS;
}

}  // namespace ravix
