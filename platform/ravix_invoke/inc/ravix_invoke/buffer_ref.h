// References on a mapped fd buffer, for the packet queues.
#pragma once

#include <cstdint>

namespace ravix {

enum class BufferRef : int32_t { Drop = -1, Query = 0, Take = 1 };

// Reports where the buffer of `fd` is mapped, and takes or drops a reference that keeps it so.
// OMN_ERR_NOMAPPING when it is unknown or not mapped. Every output may be nullptr.
[[nodiscard]] int ravix_buffer_ref(int fd, BufferRef operation, uint32_t* address, uint32_t* length,
                                   uint32_t* stream_id);

}  // namespace ravix
