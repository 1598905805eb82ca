// References on a mapped fd buffer, for the packet queues.
#pragma once

#include <cstdint>

namespace ravix {

// Packets take and drop references. A queue holds and releases the buffers that it lives in, and
// no packet can drop such a reference.
enum class BufferRef : int32_t { Release = -2, Drop = -1, Query = 0, Take = 1, Hold = 2 };

// Reports where the buffer of `fd` is mapped, and takes or drops a reference that keeps it so.
// OMN_ERR_NOMAPPING when it is unknown or not mapped. Every output may be nullptr.
[[nodiscard]] int ravix_buffer_ref(int fd, BufferRef operation, uint32_t* address, uint32_t* length,
                                   uint32_t* stream_id);

}  // namespace ravix
