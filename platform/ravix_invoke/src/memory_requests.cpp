#include "ravix_invoke/memory_requests.h"

#include "ZAL/mem.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "current_process.h"
#include "fd_maps.h"
#include "wire/iova.h"

namespace ravix {
namespace {

int map_fd(invoke_process& proc, ZAL_mem_req_map_fd& request) {
  FdMapping mapping = fd_mapping_for(request.fd, request.length, request.prot, request.flags,
                                     static_cast<int32_t>(request.offset));
  mapping.requested_address = request.address;
  uint64_t address = 0;
  RAVIX_TRY(ravix_invoke_fd_mmap_create(proc, mapping, &address));
  request.mapped = address;
  return OMN_SUCCESS;
}

int unmap_fd(invoke_process& proc, const ZAL_mem_req_unmap& request) {
  return ravix_invoke_fd_mmap_destroy(proc, kNoFd, request.address, request.length);
}

int reserve_addresses(ZAL_mem_req_map_anon& request, int64_t& kavo_result) {
  const uint32_t flags =
      KAVO_MAP_VA_ONLY | (request.kind == ZAL_MEM_ANON_EXTENDED ? KAVO_MAP_VA_EXTENDED : 0);
  kavo_result = kavo_mem_mmap4(0, KAVO_POOL_DEFAULT, nullptr, 0, request.length, KAVO_PERM_NONE,
                               flags, kNoFd, 0, 0);
  if (kavo_result < kPageSize) return OMN_ERR_KAVO_MMAP;
  request.mapped = kavo_result;
  return OMN_SUCCESS;
}

int release_addresses(const ZAL_mem_req_unmap& request, int64_t& kavo_result) {
  kavo_result = kavo_mem_munmap4(kOwnClient, request.address, request.length, KAVO_MAP_VA_ONLY);
  return kavo_result == KAVO_EOK ? OMN_SUCCESS : OMN_ERR_KAVO_MUNMAP;
}

int serve(ZAL_mem_req& request, int64_t& kavo_result) {
  switch (request.type) {
    case ZAL_MEM_REQ_MAP_FD:
      return with_process(map_fd, request.map_fd);
    case ZAL_MEM_REQ_UNMAP_FD:
      return with_process(unmap_fd, request.unmap);
    case ZAL_MEM_REQ_MAP_ANON:
      return reserve_addresses(request.map_anon, kavo_result);
    case ZAL_MEM_REQ_UNMAP_ANON:
      return release_addresses(request.unmap, kavo_result);
    default:
      return OMN_ERR_UNSUPPORTED;
  }
}

int describe_fd(invoke_process& proc, ZAL_mem_req_fd_info& info) {
  uint64_t address = 0;
  uint64_t iova = 0;
  uint64_t length = 0;
  RAVIX_TRY(
      ravix_invoke_fd_mmap_get(proc, info.fd, {&address, &iova, &info.flags, &length}, false));
  info.physical = iova_physical(iova);
  info.stream_id = iova_stream_id(iova);
  info.address = address;
  info.length = length;
  return OMN_SUCCESS;
}

}  // namespace

int ravix_process_memory_request(ZAL_mem_req* request) {
  int64_t kavo_result = 0;
  const int code = serve(*request, kavo_result);
  if (!code) return OMN_SUCCESS;
  return RAVIX_FAIL(code, "Error 0x%x (Kavo Error %lld): %s failed for request id %d", kavo_result,
                    __func__, request->type);
}

int ravix_get_fd_info(ZAL_mem_req* request) {
  ZAL_mem_req_fd_info& info = request->fd_info;
  const int code = info.fd > 0 ? with_process(describe_fd, info) : OMN_ERR_BADFD;
  if (!code) return OMN_SUCCESS;
  return RAVIX_FAIL(code, "Error 0x%x: %s failed for fd %d", __func__, info.fd);
}

}  // namespace ravix
