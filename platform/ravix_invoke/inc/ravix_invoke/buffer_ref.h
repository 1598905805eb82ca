// References on a mapped fd buffer, for the packet queues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// Where a buffer is mapped: the address of its first byte, the bytes that it holds from there, and
// the stream that maps it.
struct BufferPlace {
  uint32_t address;
  uint32_t length;
  uint32_t stream_id;
};

// One buffer that a packet names. The place is filled in.
struct BufferUse {
  int fd;
  BufferRef operation;
  BufferPlace place;
};

// What the packet's reader or writer asks of its buffers, beyond references that it may change.
// Both run under the process lock, while every mapping that the packet names stays; anything but
// OMN_SUCCESS refuses the packet.
struct BufferUseCheck {
  int (*check)(void* context, size_t index, const BufferPlace& place);  // once its place is known
  int (*accept)(void* context);  // once every buffer has passed, before any reference changes
  void* context;
};

// The references of one packet, which take effect together or not at all: when a buffer is
// unknown, not mapped, has no reference of its kind to drop or is refused by `check`, nothing
// changes and the answer is that buffer's, whose index `at` gets. What the drops let go of stays
// until ravix_buffer_refs_end, which the caller calls for the descriptors of the drops, holding no
// lock: ending it may ask the application.
[[nodiscard]] int ravix_buffer_refs(std::span<BufferUse> uses, const BufferUseCheck* check,
                                    size_t& at);
void ravix_buffer_refs_end(std::span<const int> dropped);

}  // namespace ravix
