// Memory operations that the thread-queue driver carries out for the process.
#include "base/error.h"
#include "kavo/memory.h"
#include "ravix_invoke/memory_requests.h"
#include "ravix_process/drivers.h"
#include "ravix_process/process.h"
#include "wire/iova.h"

namespace ravix {
namespace {

int transfer(ThreadQueue method, uint64_t iova, uint64_t length, kavo_mem_pool_t& pool) {
  if (kavo_mem_pool_attach(KAVO_POOL_HLOS, &pool) != KAVO_EOK) return OMN_ERR_POOLATTACH;
  return thread_queue().invoke(method, pool, Wide{iova}, static_cast<uint32_t>(length));
}

int check_running() {
  return thread_queue().is_open() && !process_marked_exiting() ? OMN_SUCCESS
                                                               : fail(OMN_ERR_EXITING);
}

template <typename... Args>
uint32_t remote_map(Args... args) {
  uint32_t address = 0;
  const int code = thread_queue().invoke(ThreadQueue::RemoteMap, args..., &address);
  return code ? code : address;
}

}  // namespace

int ravix_add_pages_pool(uint64_t iova, uint64_t length) {
  kavo_mem_pool_t pool = 0;
  const int code = transfer(ThreadQueue::AddPoolPages, iova, length, pool);
  if (!code) return OMN_SUCCESS;
  return RAVIX_FAIL(code,
                    "Error 0x%x: %s failed for addr 0x%llx len 0x%llx rtq_handle 0x%x pool 0x%x",
                    __func__, iova, length, thread_queue().handle(), pool);
}

int ravix_remove_pages_pool(uint64_t physical, uint64_t length, uint32_t stream_id) {
  kavo_mem_pool_t pool = 0;
  const int code =
      transfer(ThreadQueue::RemovePoolPages, make_iova(physical, stream_id), length, pool);
  if (!code) return OMN_SUCCESS;
  return RAVIX_FAIL(
      code, "Error 0x%x: %s failed for pa 0x%llx len 0x%llx rtq_handle 0x%x pool 0x%x sid %d",
      __func__, physical, length, thread_queue().handle(), pool, stream_id);
}

int ravix_add_pages_rh_pool(uint64_t iova, uint64_t length) {
  RAVIX_TRY(check_running());
  return ravix_add_pages_pool(iova, length);
}

int ravix_remove_pages_rh_pool(uint64_t physical, uint64_t length, uint32_t stream_id) {
  RAVIX_TRY(check_running());
  return ravix_remove_pages_pool(physical, length, stream_id);
}

uint32_t kavo_mem_mmap_remote(int client, uint32_t address_low, uint32_t address_high,
                              uint32_t length_low, uint32_t length_high, uint64_t iova) {
  return remote_map(client, address_low, address_high, length_low, length_high, Wide{iova});
}

uint32_t kavo_mem_mmap_remote2(int client, kavo_mem_pool_t, uint64_t address, uint64_t length,
                               uint64_t physical, uint32_t stream_id) {
  return remote_map(client, Wide{address}, Wide{length}, Wide{make_iova(physical, stream_id)});
}

int kavo_mem_munmap_remote(int client, uint32_t address, uint32_t length) {
  return thread_queue().invoke(ThreadQueue::RemoteUnmap, client, address, length);
}

int kavo_mem_mprotect_remote(uint32_t address, uint32_t length, uint32_t perm) {
  return thread_queue().invoke(ThreadQueue::RemoteProtect, address, length, perm);
}

}  // namespace ravix
