#include "drivers/mapping.h"

#include "connection.h"

namespace ravix {
namespace {

int request_mapping(MappingRecord record, uint64_t* address) {
  const root_pd::Connection driver;
  if (!driver) return fail(OMN_ERR_NODRIVER);
  if (!address) return fail(OMN_ERR_BADPARM);
  const uint64_t requested = record.address;
  RAVIX_TRY(driver.invoke(PlatformMethod::Map, &record));
  *address = record.chosen;
  return requested == 0 || requested == record.chosen ? OMN_SUCCESS : fail(OMN_ERR_MAPFAILED);
}

}  // namespace

int ravix_mmap_validate(int fd, uint64_t iova, uint64_t dsp_va, uint64_t size, uint32_t flags,
                        uint32_t mode, uint32_t perm, uint64_t* address) {
  const int code = request_mapping({.fd = fd,
                                    .iova = iova,
                                    .address = dsp_va,
                                    .size = size,
                                    .perm = static_cast<uint16_t>(perm),
                                    .mode = static_cast<uint16_t>(mode),
                                    .flags = flags},
                                   address);
  if (code != OMN_SUCCESS) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error 0x%x: %s failed for fd %d, iova 0x%llx, dsp_va 0x%llx size %zu, flags 0x%x, "
              "mode 0x%x, perm 0x%x",
              code, __func__, fd, iova, dsp_va, static_cast<uint32_t>(size), flags, mode, perm);
  }
  return code;
}

int ravix_munmap_va(int fd, uint64_t va, uint64_t length) {
  const MappingRecord record{.fd = fd, .address = va, .size = length};
  const int code = root_pd::invoke_or_fail(PlatformMethod::Unmap, &record);
  if (code != OMN_SUCCESS) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed to unmap reserved VA 0x%llx len %zu", code,
              __func__, va, static_cast<uint32_t>(length));
  }
  return code;
}

int ravix_mmap(int, uint64_t iova, uint64_t, uint64_t size, uint32_t, uint32_t, int handle,
               uint64_t*) {
  RAVIX_LOG(ZAL_LOG_ERROR,
            "Error: userPD not allowed to call %s, iova 0x%llx, size 0x%llx, handle 0x%x", __func__,
            iova, size, handle);
  return OMN_ERR_UNSUPPORTED;
}

int ravix_munmap(uint64_t va, uint64_t size, int handle) {
  RAVIX_LOG(ZAL_LOG_ERROR, "Error: userPD not allowed to call %s, va 0x%llx, size %zu, handle 0x%x",
            __func__, va, static_cast<uint32_t>(size), handle);
  return OMN_ERR_UNSUPPORTED;
}

}  // namespace ravix
