// References on a mapped fd buffer, for the packet queues.
#pragma once

#include <cstdint>

namespace ravix {

// Each kind of reference is dropped only by its own kind of operation:
//   Take, Drop     a packet that the PD reads takes one; a packet that the PD writes drops it.
//   Lend, Return   a packet that the PD writes lends one to the application; a packet that the PD
//                  reads gives it back.
//   Hold, Release  a queue holds the buffers that it lives in.
enum class BufferRef : int32_t {
  Return = -3,
  Release = -2,
  Drop = -1,
  Query = 0,
  Take = 1,
  Hold = 2,
  Lend = 3,
};

// Reports where the buffer of `fd` is mapped, and takes or drops a reference that keeps it so.
// OMN_ERR_NOMAPPING when it is unknown or not mapped. Every output may be nullptr.
[[nodiscard]] int ravix_buffer_ref(int fd, BufferRef operation, uint32_t* address, uint32_t* length,
                                   uint32_t* stream_id);

}  // namespace ravix
