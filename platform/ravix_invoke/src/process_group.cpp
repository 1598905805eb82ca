#include "ravix_invoke/process_group.h"

#include <cstring>

#include "base/arithmetic.h"
#include "base/error.h"
#include "current_process.h"
#include "fd_maps.h"
#include "idl/skeleton.h"
#include "interfaces/zint_process_group.h"
#include "map_events.h"
#include "ravix_debug/state_log.h"
#include "root_methods.h"
#include "static_maps.h"

namespace ravix {
namespace {

using zint_process_group::Pages;

struct MapRequest {
  int fd;
  uint32_t offset;
  MapKind kind;
  uint64_t caller_address;
  PageEntry page;
};

int record(invoke_process& proc, const MapRequest& request, uint64_t* address) {
  return ravix_invoke_mmap_create(proc, request.fd, request.kind, request.caller_address,
                                  {&request.page, 1}, address);
}

int register_fd(invoke_process& proc, const MapRequest& request) {
  return ravix_invoke_static_map_fd_alloc(proc, request.fd, request.offset, request.page.size,
                                          request.page, request.kind, Registration::ByRequest);
}

int register_and_map_fd(invoke_process& proc, const MapRequest& request, uint64_t* address) {
  // Without an address the mapping would call back to the application that is waiting for it.
  if (request.page.addr == 0) return OMN_ERR_MAPFAILED;
  RAVIX_TRY(register_fd(proc, request));
  const FdMapping whole =
      fd_mapping_for(request.fd, request.page.size, kReadWrite, request.kind, 0);
  if (ravix_invoke_fd_mmap_create(proc, whole, address, FdUser::MapRequest) == OMN_SUCCESS)
    return OMN_SUCCESS;
  (void)ravix_invoke_static_map_fd_free(proc, request.fd);
  return OMN_ERR_MAPFAILED;
}

int map_by_kind(invoke_process& proc, const MapRequest& request, uint64_t* address) {
  switch (request.kind) {
    case RAVIX_MAP_STATIC:
    case RAVIX_MAP_STATIC_PRIVATE:
    case RAVIX_MAP_PROTECTED:
      return request.offset == 0 ? record(proc, request, address) : OMN_ERR_BADPARM;
    case RAVIX_MAP_HEAP:
    case RAVIX_MAP_REMOTE_HEAP:
    case RAVIX_MAP_ADD_PAGES:
    case RAVIX_MAP_ADD_PAGES_LLC:
    case RAVIX_MAP_ADD_PAGES_POOL:
    case RAVIX_MAP_ADD_PAGES_TSTACK:
      return record(proc, request, address);
    case RAVIX_MAP_FD:
    case RAVIX_MAP_FD_EXTENDED:
      return register_and_map_fd(proc, request, address);
    case RAVIX_MAP_FD_DELAYED:
    case RAVIX_MAP_FD_NOMAP:
    case RAVIX_MAP_FD_DELAYED_EXTENDED:
      return register_fd(proc, request);
    case RAVIX_MAP_UNTRACKED:
    case RAVIX_MAP_UNTRACKED_POOL:
      return OMN_SUCCESS;
    default:
      RAVIX_LOG(ZAL_LOG_ERROR, "%s unsupported flags 0x%x", "zint_process_group_mem_map",
                request.kind);
      return OMN_ERR_UNSUPPORTED;
  }
}

int unmap_by_kind(invoke_process& proc, MapKind kind, int fd, uint64_t address, uint64_t length) {
  switch (kind) {
    case RAVIX_MAP_STATIC:
    case RAVIX_MAP_STATIC_PRIVATE:
    case RAVIX_MAP_HEAP:
    case RAVIX_MAP_REMOTE_HEAP:
    case RAVIX_MAP_ADD_PAGES:
    case RAVIX_MAP_ADD_PAGES_POOL:
    case RAVIX_MAP_ADD_PAGES_TSTACK:
      return ravix_invoke_mmap_destroy(proc, address, length, nullptr);
    case RAVIX_MAP_FD:
    case RAVIX_MAP_FD_EXTENDED:
      RAVIX_TRY(ravix_invoke_fd_mmap_destroy(proc, fd, address, length, FdUser::MapRequest));
      return ravix_invoke_static_map_fd_free(proc, fd);
    case RAVIX_MAP_FD_DELAYED:
    case RAVIX_MAP_FD_NOMAP:
    case RAVIX_MAP_FD_DELAYED_EXTENDED:
      return ravix_invoke_static_map_fd_free(proc, fd);
    default:
      return OMN_ERR_UNSUPPORTED;
  }
}

int map(MapRequest request, Pages pages, uint64_t* address) {
  *address = 0;
  if (!is_aligned(request.caller_address, kPageSize) || pages.size() != sizeof(request.page))
    return OMN_ERR_BADPARM;
  memcpy(&request.page, pages.data(), sizeof(request.page));

  MapEventReporter events;
  RAVIX_TRY(events.attach());
  RAVIX_TRY(with_process(map_by_kind, request, address));
  events.report(MapEventType::Map, request.fd, request.kind);
  return OMN_SUCCESS;
}

int unmap(invoke_process& proc, int fd, uint64_t address, uint64_t length, FoundMap& found) {
  RAVIX_TRY(ravix_invoke_find_map(proc, fd, address, length, found));
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s found map for fd %d buf 0x%llx len 0x%llx flags 0x%x",
            "zint_process_group_mem_unmap", fd, address, length, found.flags);
  MapEventReporter events;
  RAVIX_TRY(events.attach());
  RAVIX_TRY(unmap_by_kind(proc, found.flags, fd, address, length));
  events.report(MapEventType::Unmap, fd, found.flags);
  return OMN_SUCCESS;
}

int zint_process_group_mem_map(uint32_t group, int32_t fd, uint32_t offset, uint32_t flags,
                               uint64_t caller_address, Pages pages, std::span<const std::byte>,
                               uint64_t* address) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s pgid %d flags 0x%x fd %d vaddr 0x%llx pageSize %d", __func__,
            group, flags, fd, caller_address, pages.size());
  const int code = map({fd, offset, MapKind{flags}, caller_address}, pages, address);
  if (!code) return OMN_SUCCESS;
  return RAVIX_FAIL(code,
                    "Error 0x%x(Kavo error: 0x%x): %s failed for pidA %d fd %d offset 0x%x vaddrin "
                    "0x%llx flags 0x%x",
                    0, __func__, group, fd, offset, caller_address, flags);
}

int zint_process_group_mem_unmap(uint32_t group, int32_t fd, uint64_t address, uint64_t length) {
  constexpr MapKind kUnknownKind{0xffff};
  FoundMap found{.flags = kUnknownKind};
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: uprocess pgid %d fd %d raddr %llx flags 0x%x", __func__,
            group, fd, address, found.flags);
  const int code = with_process(unmap, fd, address, length, found);
  if (!code) return OMN_SUCCESS;
  return RAVIX_FAIL(
      code,
      "Error 0x%x(Kavo error: 0x%x): %s failed for pidA %d fd %d raddr %llx flags 0x%x len 0x%llx",
      0, __func__, group, fd, address, found.flags, length);
}

int zint_process_group_mmap64(uint32_t group, uint32_t flags, uint64_t caller_address, Pages pages,
                              uint64_t* address) {
  return zint_process_group_mem_map(group, kNoFd, 0, flags, caller_address, pages, {}, address);
}

int zint_process_group_mmap(uint32_t group, uint32_t flags, uint32_t caller_address, Pages pages,
                            uint32_t* address) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s pgid %d vaddrin 0x%x flags 0x%x pagesLen 0x%x", __func__,
            group, caller_address, flags, pages.size());
  uint64_t wide = 0;
  const int code = zint_process_group_mmap64(group, flags, caller_address, pages, &wide);
  *address = static_cast<uint32_t>(wide);
  return code;
}

int zint_process_group_munmap(uint32_t group, uint32_t address, int32_t length) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s pgid %d vaddrin 0x%x len 0x%x", __func__, group, address,
            length);
  return zint_process_group_mem_unmap(group, kNoFd, address, int64_t{length});
}

int zint_process_group_munmap64(uint32_t group, uint64_t address, uint64_t length) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s pgid %d vaddrin 0x%llx len 0x%llx", __func__, group, address,
            length);
  const int code = zint_process_group_mem_unmap(group, kNoFd, address, length);
  if (code) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error:%x: zint_process_group_unmap64 failed for pgid %d addr 0x%llx len 0x%llx",
              code, group, address, length);
  }
  return code;
}

int zint_process_group_remote_process_state_dump(uint64_t,
                                                 std::span<const zint_process_group::DumpEntry>) {
  return ravix_debug_user_state_log();
}

}  // namespace

RAVIX_SKELETON_SYMBOLS(zint_process_group);

int zint_process_group_skel_invoke(uint32_t sc, remote_arg* args) {
  if (const std::optional<int> answer = answer_root_method(sc)) return *answer;
  using namespace zint_process_group;
  return idl::dispatch(
      sc, args, idl::on(kCreate, zint_process_group_create),
      idl::on(kDestroy, zint_process_group_destroy), idl::on(kMmap, zint_process_group_mmap),
      idl::on(kMunmap, zint_process_group_munmap), idl::on(kMmap64, zint_process_group_mmap64),
      idl::on(kMunmap64, zint_process_group_munmap64), idl::on(kMemMap, zint_process_group_mem_map),
      idl::on(kMemUnmap, zint_process_group_mem_unmap),
      idl::on(kRemoteProcessStateDump, zint_process_group_remote_process_state_dump));
}

}  // namespace ravix
