// The cleanup lists, on which maps wait between the two steps of a deferred unmap.
#include "base/error.h"
#include "drivers/mapping.h"
#include "fd_maps.h"
#include "shell_mapping.h"
#include "static_maps.h"

namespace ravix {
namespace {

using StaticList = List<static_map> MapLists::*;

int move_fd_map(invoke_process& proc, int fd, uint64_t message_context) {
  fd_map* map = find_fd_map(proc, fd);
  if (!map) return fail(OMN_ERR_NOMAPPING);
  if (map->refs > registration_references(*map) || map->in_progress != 0)
    return fail(OMN_ERR_MAPINUSE);
  map->message_context = message_context;
  proc.cleanup.fd_maps.push_back(*unlink_fd_map(proc, *map).release());
  return OMN_SUCCESS;
}

int static_map_move_to_cleanup_list(invoke_process& proc, uint64_t address, uint64_t length,
                                    uint64_t message_context) {
  for (const StaticList list :
       {&MapLists::pool_records, &MapLists::static_maps, &MapLists::private_maps}) {
    static_map* map = find_covering(proc.live.*list, address, length);
    if (!map) continue;
    if (map->in_pool) {
      RAVIX_RING_LOG(ZAL_LOG_ERROR, "Error: %s: trying to remove page 0x%llx still in physpool",
                     __func__, address);
      return fail(OMN_ERR_NOTALLOWED);
    }
    if (map->refs > 1) return fail(OMN_ERR_MAPINUSE);
    map->message_context = message_context;
    (proc.cleanup.*list).push_back(*unlink_static_map(proc, *map).release());
    return OMN_SUCCESS;
  }
  return fail(OMN_ERR_NOMAPPING);
}

void drop_unused_placeholder(invoke_process& proc, int fd) {
  fd_map* map = find_fd_map(proc, fd);
  if (map && !map->registered && map->physical.start == 0 && map->refs <= 1 && map->users == 0 &&
      map->in_progress == 0)
    unlink_fd_map(proc, *map).reset();
}

void unmap_fd_map(RpcPtr<fd_map> map, int client) {
  if (!map->set) return;
  write_back(map->set.get(), map->dsp);
  const auto size = static_cast<uint32_t>(map->dsp.size());
  if (const int code = ravix_munmap(map->dsp.start, size, client)) {
    RAVIX_FAIL(code, "Error 0x%x: %s: unmapping failed for static fd %d, DSP VA 0x%llx, size %zu",
               "ravix_unmap_fds_cleanup_list", map->fd, map->dsp.start, size);
  }
}

void unmap_static_map(RpcPtr<static_map> map, int client) {
  constexpr char kCaller[] = "static_map_list_unmap";
  if (!map->set) return;
  const auto size = static_cast<uint32_t>(map->end - map->start);
  RAVIX_LOG(
      ZAL_LOG_RUNTIME_HIGH,
      "%s: before unmapping map fd %d, DSP VA 0x%llx,        size %zu, flags 0x%x, PA 0x%llx, "
      "msg_ctx 0x%llx, client_handle 0x%x",
      kCaller, map->fd, map->start, size, map->flags, map->physical.start, map->message_context,
      client);
  write_back(map->set.get(), {map->start, map->end});
  const int code = ravix_munmap(map->start, size, client);
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH,
            "%s: unmapped map fd %d, DSP VA 0x%llx, size %zu,          flags 0x%x, PA 0x%llx, "
            "client_handle 0x%x, nErr 0x%x",
            kCaller, map->fd, map->start, size, map->flags, map->physical.start, client, code);
}

void static_map_list_unmap(invoke_process& proc, StaticList list, int client,
                           uint64_t message_context, bool keep) {
  for (static_map& map : proc.cleanup.*list) {
    if (map.message_context != message_context) continue;
    map.unlink();
    if (keep) {
      (proc.live.*list).push_back(map);
      proc.static_count += map.is_counted();
    } else {
      unmap_static_map(RpcPtr<static_map>(&map), client);
    }
  }
}

}  // namespace

int ravix_invoke_validate_pool_page(invoke_process& proc, uint64_t physical, uint64_t length,
                                    bool in_pool) {
  ScopedLock lock(proc.lock);
  static_map* map = find_covering(proc.live.pool_records, physical, length);
  if (!map) {
    return RAVIX_FAIL(OMN_ERR_NOMAPPING, "Error 0x%x: %s failed for iova 0x%llx, len %llu",
                      __func__, physical, length);
  }
  map->in_pool = in_pool;
  return OMN_SUCCESS;
}

int ravix_invoke_user_map_cleanup(invoke_process& proc, int fd, uint64_t address, uint64_t length,
                                  uint64_t message_context) {
  ScopedLock lock(proc.lock);
  return fd >= 0 ? move_fd_map(proc, fd, message_context)
                 : static_map_move_to_cleanup_list(proc, address, length, message_context);
}

void ravix_unmap_fds_cleanup_list(invoke_process& proc, std::span<const int32_t> handle_fds,
                                  int client, uint64_t message_context, bool keep) {
  ScopedLock lock(proc.lock);
  for (const int32_t fd : handle_fds) drop_unused_placeholder(proc, fd);
  for (fd_map& map : proc.cleanup.fd_maps) {
    if (map.message_context != message_context) continue;
    map.unlink();
    if (keep) {
      proc.live.fd_maps.push_back(map);
      ++proc.fd_count;
    } else {
      unmap_fd_map(RpcPtr<fd_map>(&map), client);
    }
  }
  for (const StaticList list :
       {&MapLists::static_maps, &MapLists::private_maps, &MapLists::pool_records})
    static_map_list_unmap(proc, list, client, message_context, keep);
}

}  // namespace ravix
