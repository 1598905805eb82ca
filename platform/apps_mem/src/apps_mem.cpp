#include "apps_mem/apps_mem.h"

#include "interfaces/apps_mem.h"
#include "listener/client.h"

namespace ravix {
namespace {

constexpr auto kRoutines = idl::routine_names(apps_mem::kMethods);
constexpr ReverseClient kClient(apps_mem::kName, kRoutines);

}  // namespace

extern "C" {

int apps_mem_request_map(int32_t heapid, uint32_t ion_flags, uint32_t rflags, uint32_t vin,
                         int32_t len, uint32_t* vapps, uint32_t* vzint) {
  return kClient.call(apps_mem::kRequestMap, heapid, ion_flags, rflags, vin, len, vapps, vzint);
}

int apps_mem_request_unmap(uint32_t vzint, int32_t len) {
  return kClient.call(apps_mem::kRequestUnmap, vzint, len);
}

int apps_mem_request_map64(int32_t heapid, uint32_t ion_flags, uint32_t rflags, uint64_t vin,
                           int64_t len, uint64_t* vapps, uint64_t* vzint) {
  return kClient.call(apps_mem::kRequestMap64, heapid, ion_flags, rflags, vin, len, vapps, vzint);
}

int apps_mem_request_unmap64(uint64_t vzint, int64_t len) {
  return kClient.call(apps_mem::kRequestUnmap64, vzint, len);
}

int apps_mem_share_map(int32_t fd, int32_t size, uint64_t* vapps, uint64_t* vzint) {
  return kClient.call(apps_mem::kShareMap, fd, size, vapps, vzint);
}

int apps_mem_share_unmap(uint64_t vzint, int32_t size) {
  return kClient.call(apps_mem::kShareUnmap, vzint, size);
}

}  // extern "C"

int apps_mem_dma_handle_map(int32_t fd, int32_t offset, int32_t size) {
  return kClient.call(apps_mem::kDmaHandleMap, fd, offset, size);
}

int apps_mem_dma_handle_unmap(int32_t fd, int32_t size) {
  return kClient.call(apps_mem::kDmaHandleUnmap, fd, size);
}

}  // namespace ravix
