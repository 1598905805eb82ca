// Flushing the data cache by stream id, and the log of the pages that calls have touched.
#pragma once

#include <array>
#include <cstdint>

namespace ravix {

// The stream ids that have dirty pages. Id 0 stands for the whole cache.
inline constexpr uint32_t kStreamIdCount = 16;
using StreamIdFlags = std::array<bool, kStreamIdCount>;

// Writes back and invalidates every line of one stream id.
int ravix_mem_flush_all(uint32_t stream_id);
// The same for each marked id, or for the whole cache with nullptr. Gives the OR of their codes.
int ravix_mem_sid_pool_flush_all(const StreamIdFlags* flags);

// Called while no invocation is being served. Allocating twice is harmless.
[[nodiscard]] int ravix_mem_iregion_log_alloc();
void ravix_mem_iregion_log_free();

}  // namespace ravix
