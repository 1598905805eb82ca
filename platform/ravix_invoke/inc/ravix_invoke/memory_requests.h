// The memory services that the heaps ask of the process.
#pragma once

#include <cstdint>

#include "kavo/memory.h"

struct ZAL_mem_req;

namespace ravix {

// Serves the requests that map and unmap an fd or anonymous addresses.
[[nodiscard]] int ravix_process_memory_request(ZAL_mem_req* request);
// Serves the request for what is known of an fd.
[[nodiscard]] int ravix_get_fd_info(ZAL_mem_req* request);

// Puts lent pages into the operating system's pool KAVO_POOL_HLOS, and takes them out again.
[[nodiscard]] int ravix_add_pages_pool(uint64_t iova, uint64_t length);
[[nodiscard]] int ravix_remove_pages_pool(uint64_t physical, uint64_t length, uint32_t stream_id);
// The same, but refused with OMN_ERR_EXITING once the process is on its way out.
[[nodiscard]] int ravix_add_pages_rh_pool(uint64_t iova, uint64_t length);
[[nodiscard]] int ravix_remove_pages_rh_pool(uint64_t physical, uint64_t length,
                                             uint32_t stream_id);

// Pass a mapping call on to the thread-queue driver. The first two give the address, or the
// driver's code.
uint32_t kavo_mem_mmap_remote(int client, uint32_t address_low, uint32_t address_high,
                              uint32_t length_low, uint32_t length_high, uint64_t iova);
uint32_t kavo_mem_mmap_remote2(int client, kavo_mem_pool_t unused, uint64_t address,
                               uint64_t length, uint64_t physical, uint32_t stream_id);
int kavo_mem_munmap_remote(int client, uint32_t address, uint32_t length);
int kavo_mem_mprotect_remote(uint32_t address, uint32_t length, uint32_t perm);

}  // namespace ravix
