// The users of an fd map: the first completes and maps it, the last undoes both.
//
// The helpers run with the process lock held, and let go of it only inside a turn.
#include <utility>

#include "ZAL/mmap.h"
#include "apps_mem/apps_mem.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "base/panic.h"
#include "drivers/mapping.h"
#include "fd_maps.h"

namespace ravix {
namespace {

constexpr char kCreate[] = "ravix_invoke_fd_mmap_create";
constexpr char kDestroy[] = "ravix_invoke_fd_mmap_destroy";
constexpr char kGet[] = "ravix_invoke_fd_mmap_get";
constexpr char kPut[] = "ravix_invoke_fd_mmap_put";

constexpr uint8_t kCacheUncached = 6;
constexpr uint8_t kCacheWriteThrough = 5;

// The sole right to one kind of work on a record: asking the application, or mapping (see fd_map
// for why they are apart). Whoever had to wait for it looks again whether the work is still needed.
class Turn {
 public:
  Turn(invoke_process& proc, fd_map& map, bool& taken) : map_(map), taken_(taken) {
    ++map.in_progress;
    while (taken) kavo_cond_wait(&map.turn_ended, proc.lock.native());
    taken = true;
  }
  ~Turn() {
    taken_ = false;
    if (--map_.in_progress != 0) kavo_cond_broadcast(&map_.turn_ended);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  fd_map& map_;
  bool& taken_;
};

bool refuses_get(const fd_map& map) {
  return map.flags == RAVIX_MAP_FD_EXTENDED || map.flags == RAVIX_MAP_FD_DELAYED_EXTENDED;
}

void log_refused_completion(int code, const fd_map& map, const char* caller) {
  if (caller == kGet) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s apps_mem_dma_handle_map failed for fd %d \n", code,
              caller, map.fd);
  } else {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error 0x%x: %s apps_mem_dma_handle_map failed for fd %d of length 0x%llx "
              "bytes(offset 0x%lx)\n",
              code, caller, map.fd, map.length, map.offset);
  }
}

// The application fills the record in with a map request, before it answers.
int complete(invoke_process& proc, fd_map& map, const char* caller) {
  if (map.physical.start != 0) return OMN_SUCCESS;
  const Turn turn(proc, map, map.asking);
  if (map.physical.start != 0) return OMN_SUCCESS;
  if (map.length > INT32_MAX) return OMN_ERR_BADSIZE;

  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s%s map fd %d", caller, caller == kGet ? "" : ":", map.fd);
  const int code = [&] {
    const ScopedUnlock unlock(proc.lock);
    return apps_mem_dma_handle_map(map.fd, map.offset, map.length);
  }();
  if (code) {
    log_refused_completion(code, map, caller);
    return code;
  }
  if (map.physical.start == 0) return OMN_ERR_BADPARM;
  map.asked_for = true;
  return OMN_SUCCESS;
}

}  // namespace

// Makes a completed placeholder that nobody maps an uncompleted one again, without pages or a
// mapping that the application's buffer could lose meanwhile.
int return_registration(invoke_process& proc, fd_map& map, const char* caller) {
  if (!map.placeholder || mapping_holders(map) != 0) return OMN_SUCCESS;
  const Turn turn(proc, map, map.asking);
  if (mapping_holders(map) != 0 || map.physical.start == 0) return OMN_SUCCESS;

  AddressRange mapped;
  SetPtr set = end_registration(map, mapped);
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s unmap fd %d", caller, map.fd);
  const ScopedUnlock unlock(proc.lock);
  static_cast<void>(end_mapping(map.fd, set, mapped));
  return apps_mem_dma_handle_unmap(map.fd, map.length);
}

namespace {

// The caller counts as a user already, so the registration stays while the lock is released.
int map_buffer(invoke_process& proc, fd_map& map, const FdMapping& request) {
  if (map.set) return OMN_SUCCESS;
  const Turn turn(proc, map, map.mapping);
  if (map.set) return OMN_SUCCESS;

  const PageEntry page{map.physical.start, map.physical.size()};
  const MapKind kind = map.flags;
  SetPtr set;
  uint64_t start = 0;
  {
    const ScopedUnlock unlock(proc.lock);
    uint64_t validated = 0;
    RAVIX_TRY(ravix_mmap_validate(request.fd, page.addr, request.requested_address, page.size, kind,
                                  request.cache_attr, request.permission, &validated));
    if (const int code = ravix_mem_map_region(page, request.permission, request.cache_attr, set,
                                              &start, validated)) {
      ravix_munmap_va(request.fd, validated, page.size);
      return code;
    }
  }
  ravix_mem_dirty(set.get());
  map.set = std::move(set);
  map.dsp = {start, start + page.size};
  return OMN_SUCCESS;
}

// The map request is the mapping's holder at most once, and only the one that registered it.
void hold_mapping(fd_map& map, FdUser user, bool holds) {
  if (user == FdUser::MapRequest)
    map.held.request_mapping = holds;
  else
    map.held.mappings += holds ? 1 : -1;
}

int add_user(invoke_process& proc, fd_map& map, const FdMapping& request, FdUser user,
             uint64_t& address) {
  RAVIX_TRY(complete(proc, map, kCreate));
  const uint64_t offset = uint64_t{map.offset} + static_cast<uint32_t>(request.offset);
  if (request.offset < 0 || !fits(offset, request.size, map.physical.size()))
    return OMN_ERR_BADOFFSET;

  hold_mapping(map, user, true);
  if (const int code = map_buffer(proc, map, request)) {
    hold_mapping(map, user, false);
    return code;
  }
  address = map.dsp.start + offset;
  return OMN_SUCCESS;
}

fd_map* find_by_range(const invoke_process& proc, uint64_t address, uint64_t length) {
  return proc.live.fd_maps.find_if([&](const fd_map& map) {
    return map.set && map.dsp.start <= address && fits(address, length, map.dsp.end);
  });
}

// Whether the mapping stays once one of its holders has left: for the others, for a kind mapped at
// registration, and, of a record that is not a placeholder, for more than one of the registration
// and the calls.
bool mapping_is_needed(const fd_map& map) {
  const FdHolders& held = map.held;
  return mapping_holders(map) != 0 || is_mapped_at_registration(map.flags) ||
         (!map.placeholder && held.registration + held.calls > 1);
}

// False when the root PD refuses; the mapping then stays for the next user.
bool unmap_buffer(fd_map& map, uint64_t length) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s destroy DSP mapping for fd %d", kDestroy, map.fd);
  const AddressRange mapped = map.dsp;
  const ravix_mem* const set = map.set.get();
  const MappingEnd end = end_mapping(map.fd, map.set, map.dsp, length);
  if (end.written.mark_code) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error: %s: ravix_mem_flush failed for start_vaddr=0x%llx, end_vaddr=0x%llx",
              kDestroy, mapped.start, mapped.end);
  }
  if (end.written.sync_code)
    RAVIX_LOG(ZAL_LOG_ERROR, "Error: %s: ravix_mem_sync_flush for %p", kDestroy, set);
  return end.released;
}

int report(invoke_process& proc, fd_map& map, const FdOutputs& outputs, bool take_reference) {
  if (take_reference && refuses_get(map)) return OMN_ERR_UNSUPPORTED;
  if (outputs.physical) {
    RAVIX_TRY(complete(proc, map, kGet));
  } else if (map.physical.start == 0) {
    // A mapping that is on its way back to the application must not gain a user.
    const Turn wait(proc, map, map.asking);
  }

  if (take_reference) ++map.held.gets;
  if (outputs.kind) *outputs.kind = map.flags;
  if (outputs.length) *outputs.length = map.length;
  if (outputs.address) *outputs.address = map.set ? map.dsp.start + map.offset : 0;
  if (outputs.physical) *outputs.physical = map.physical.start + map.offset;
  return OMN_SUCCESS;
}

int put(invoke_process& proc, fd_map& map) {
  if (refuses_get(map)) return OMN_ERR_UNSUPPORTED;
  if (map.held.gets == 0) return OMN_ERR_MAPINUSE;
  --map.held.gets;
  const int code = return_registration(proc, map, kPut);
  if (code) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s apps_mem_dma_handle_unmap failed for fd %d \n", code,
              kPut, map.fd);
  }
  return code;
}

}  // namespace

FdMapping fd_mapping_for(int fd, uint64_t size, uint32_t prot, uint32_t flags, int32_t offset) {
  FdMapping mapping{.fd = fd,
                    .size = size,
                    .flags = flags,
                    .offset = offset,
                    .permission = static_cast<uint8_t>(prot & ZAL_PROT_ACCESS_MASK),
                    .cache_attr = KAVO_CACHE_WRITEBACK};
  const uint32_t policy = prot & ZAL_MEM_CACHE_MASK;
  if (policy == ZAL_MEM_CACHE_UNCACHED) mapping.cache_attr = kCacheUncached;
  if (policy == ZAL_MEM_CACHE_WRITETHROUGH) mapping.cache_attr = kCacheWriteThrough;
  return mapping;
}

int ravix_invoke_fd_mmap_create(invoke_process& proc, const FdMapping& request, uint64_t* address,
                                FdUser user) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: fd %d flags %d offset 0x%x size 0x%llx", __func__,
            request.fd, request.flags, request.offset, request.size);
  *address = 0;
  ScopedLock lock(proc.lock);
  fd_map* map = find_fd_map(proc, request.fd);
  // The map request's user belongs to the registration that it made, which may have ended since.
  const bool registration_ended =
      map && user == FdUser::MapRequest &&
      (!map->held.registration || !is_mapped_at_registration(map->flags));
  if (!map || registration_ended) return fail(OMN_ERR_NOMAPPING);

  if (const int code = add_user(proc, *map, request, user, *address)) {
    return RAVIX_FAIL(code,
                      "Error 0x%x: %s failed for fd %d of length 0x%llx bytes(flags 0x%x, offset "
                      "0x%lx, map start paddr 0x%llx, map end paddr 0x%llx, map offset 0x%x)\n",
                      __func__, request.fd, request.size, request.flags, request.offset,
                      map->physical.start, map->physical.end, map->offset);
  }
  return OMN_SUCCESS;
}

int ravix_invoke_fd_mmap_destroy(invoke_process& proc, int fd, uint64_t address, uint64_t length,
                                 FdUser user) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s fd %d len 0x%llx", __func__, fd, length);
  ScopedLock lock(proc.lock);
  fd_map* map = fd == kNoFd ? find_by_range(proc, address, length) : find_fd_map(proc, fd);
  if (!map) {
    return RAVIX_FAIL(OMN_ERR_NOMAPPING,
                      "Error 0x%x: %s: unable to unmap addr 0x%llx of length 0x%llx bytes",
                      __func__, address, length);
  }
  FdHolders& held = map->held;
  const bool is_holder =
      user == FdUser::MapRequest ? std::exchange(held.request_mapping, false) : held.mappings != 0;
  if (!is_holder) {
    RAVIX_LOG(ZAL_LOG_HIGH,
              "Warning: %s: buffer 0x%llx of length 0x%llx bytes is already unmapped.\n", __func__,
              address, length);
    return OMN_SUCCESS;
  }

  if (user == FdUser::Module) --held.mappings;
  if (!map->set || mapping_is_needed(*map) || !unmap_buffer(*map, length)) return OMN_SUCCESS;
  const int code = return_registration(proc, *map, kDestroy);
  if (!code) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_ERROR,
            "Error 0x%x: %s: apps_mem_dma_handle_unmap to unmap fd %d of length 0x%llx bytes addr "
            "0x%llx",
            code, __func__, map->fd, length, address);
  return is_process_exiting(code) ? OMN_SUCCESS : fail(code);
}

int ravix_invoke_fd_mmap_get(invoke_process& proc, int fd, const FdOutputs& outputs,
                             bool take_reference) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s for fd %d", __func__, fd);
  ScopedLock lock(proc.lock);
  fd_map* map = find_fd_map(proc, fd);
  const int code = map ? report(proc, *map, outputs, take_reference) : OMN_ERR_NOMAPPING;
  return code ? RAVIX_FAIL(code, "Error 0x%x: %s failed for fd %d \n", __func__, fd) : OMN_SUCCESS;
}

int ravix_invoke_fd_mmap_put(invoke_process& proc, int fd) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s for fd %d", __func__, fd);
  ScopedLock lock(proc.lock);
  fd_map* map = find_fd_map(proc, fd);
  const int code = map ? put(proc, *map) : OMN_ERR_NOMAPPING;
  return code ? RAVIX_FAIL(code, "Error 0x%x: %s failed for fd %d \n", __func__, fd) : OMN_SUCCESS;
}

}  // namespace ravix
