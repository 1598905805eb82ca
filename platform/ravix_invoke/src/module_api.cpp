// The mapping calls that modules see.
#include "ZAL/apps_mem.h"
#include "ZAL/mmap.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "current_process.h"
#include "dsp_ptr.h"
#include "fd_maps.h"
#include "map_events.h"
#include "static_maps.h"

namespace ravix {
namespace {

constexpr int32_t kSystemHeap = 0;
constexpr uint32_t kCachedAllocation = 0x80000000;

int map_fd(void* hint, size_t length, int prot, int flags, int fd, long offset, uint64_t& address) {
  const bool usable_rights = (prot & ZAL_PROT_ACCESS_MASK) != 0 && !(prot & ZAL_PROT_EXEC);
  const bool usable_range = length != 0 && fits_u32(length) && fits(offset, 0, INT32_MAX);
  if (hint || fd < 0 || !usable_rights || !usable_range) return OMN_ERR_BADPARM;

  MapEventReporter events;
  RAVIX_TRY(events.attach());
  RAVIX_TRY(with_process(ravix_invoke_fd_mmap_create,
                         fd_mapping_for(fd, length, prot, flags, offset), &address,
                         FdUser::Module));
  events.report(MapEventType::Map, fd, flags);
  return OMN_SUCCESS;
}

int unmap_range(void* address, size_t length) {
  if (!address || !is_dsp_address(address) || length == 0 || !fits_u32(length))
    return OMN_ERR_BADPARM;
  MapEventReporter events;
  RAVIX_TRY(events.attach());
  RAVIX_TRY(with_process(ravix_invoke_fd_mmap_destroy, kNoFd, dsp_address(address), length,
                         FdUser::Module));
  events.report(MapEventType::Unmap, kNoFd, 0);
  return OMN_SUCCESS;
}

// A get and a put are both reported as a map, before they are tried.
int report_reference(int fd) {
  MapEventReporter events;
  RAVIX_TRY(events.attach());
  events.report(MapEventType::Map, fd, 0);
  return OMN_SUCCESS;
}

int borrow_buffer(size_t length, uint32_t flags, int* fd, uint64_t* address) {
  if (flags > ZAL_APPS_MEM_MAPPED) return OMN_ERR_UNSUPPORTED;
  if (!fd || !address || length == 0 || !fits_u32(length)) return OMN_ERR_BADPARM;

  uint64_t caller_address = 0;
  uint64_t descriptor = 0;
  RAVIX_TRY(apps_mem_request_map64(kSystemHeap, kCachedAllocation, kRequestFdBuffer, 0, length,
                                   &caller_address, &descriptor));
  *fd = static_cast<int>(descriptor);
  if (flags == ZAL_APPS_MEM_UNMAPPED) return OMN_SUCCESS;

  void* mapped = ZAL_mmap2(nullptr, length, ZAL_PROT_READ | ZAL_PROT_WRITE, 0, *fd, 0);
  if (!mapped || mapped == ZAL_MAP_FAILED) {
    if (caller_address != 0 && descriptor != 0) apps_mem_request_unmap64(descriptor, length);
    return OMN_ERR_MAPFAILED;
  }
  *address = dsp_address(mapped);
  return OMN_SUCCESS;
}

int return_buffer(invoke_process& proc, int fd) {
  FoundMap found{};
  RAVIX_TRY(ravix_invoke_find_map(proc, fd, 0, 0, found));
  if (found.address != 0) RAVIX_TRY(ZAL_munmap2(dsp_pointer(found.address), found.length));
  return apps_mem_request_unmap64(int64_t{fd}, found.length);
}

}  // namespace

extern "C" {

void* ZAL_mmap2(void* address, size_t length, int prot, int flags, int fd, long offset) {
  uint64_t mapped = 0;
  const int code = map_fd(address, length, prot, flags, fd, offset, mapped);
  if (!code) return dsp_pointer(mapped);
  RAVIX_FAIL(code,
             "Error 0x%x: %s failed for fd %d of length %zu bytes, flags 0x%x, prot 0x%x, offset "
             "0x%lx\n",
             __func__, fd, length, flags, prot, offset);
  return ZAL_MAP_FAILED;
}

void* ZAL_mmap(void* address, size_t length, int prot, int flags, int fd, long offset) {
  return ZAL_mmap2(address, length, prot, flags, fd, offset);
}

int ZAL_munmap2(void* address, size_t length) {
  const int code = unmap_range(address, length);
  if (!code) return OMN_SUCCESS;
  return RAVIX_FAIL(code, "Error 0x%x: %s failed for addr 0x%p of length %zu bytes.\n", __func__,
                    address, length);
}

int ZAL_munmap(void* address, size_t length) { return ZAL_munmap2(address, length); }

int ZAL_mmap_get(int fd, void** address, uint64_t* physical) {
  uint64_t mapped = 0;
  int code = report_reference(fd);
  if (!code) code = with_process(ravix_invoke_fd_mmap_get, fd, FdOutputs{&mapped, physical}, true);
  // A mapping set takes in no address that would not fit.
  if (address) *address = dsp_pointer(mapped);
  return code ? RAVIX_FAIL(code, "Error 0x%x: %s failed\n", __func__) : OMN_SUCCESS;
}

int ZAL_mmap_put(int fd) {
  int code = report_reference(fd);
  if (!code) code = with_process(ravix_invoke_fd_mmap_put, fd);
  return code ? RAVIX_FAIL(code, "Error 0x%x: %s failed\n", __func__) : OMN_SUCCESS;
}

int ZAL_mem_mprotect(void* address, size_t length, int prot) {
  if (fits_u32(length) && kavo_mem_mprotect(address, length, prot) == KAVO_EOK) return OMN_SUCCESS;
  return RAVIX_FAIL(OMN_ERR_FAILED,
                    "Error 0x%x: %s: kavo_mem_mprotect failed for len: %zu, addr 0x%p, prot 0x%x",
                    __func__, length, address, prot);
}

int zint_mmap_fd_getinfo(int fd, uint32_t* length) {
  return with_process(ravix_invoke_fd_getinfo, fd, length);
}

int ZAL_apps_mem_request(size_t length, uint32_t flags, int* fd, uint64_t* address) {
  const int code = borrow_buffer(length, flags, fd, address);
  if (!code) return OMN_SUCCESS;
  return RAVIX_FAIL(code, "Error 0x%x: %s failed for len %zu, flags 0x%x", __func__, length, flags);
}

int ZAL_apps_mem_release(int fd) {
  const int code = with_process(return_buffer, fd);
  return code ? RAVIX_FAIL(code, "Error 0x%x: %s failed for fd %d", __func__, fd) : OMN_SUCCESS;
}

int ZAL_thread_migrate(int) { return OMN_SUCCESS; }

}  // extern "C"
}  // namespace ravix
