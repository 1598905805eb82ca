// The memory services that the heaps ask of the process.
#pragma once

#include <cstdint>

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

}  // namespace ravix
