// Moving one call from its mailbox into a PD thread's message buffer, and its answer back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "argument_mappings.h"
#include "transport/channel.h"
#include "wire/thread_queue.h"

namespace ravix::transport {

class Delivery {
 public:
  // Fills `record` and `buffer`. OMN_ERR_BUFFERTOOSMALL leaves the size needed in the record.
  [[nodiscard]] int deliver(const Mailbox& mailbox, Mapper& mappings, MessageRecord& record,
                            std::span<std::byte> buffer);

  // Enough for the receiver to see whose call it is.
  void deliver_header(const Mailbox& mailbox, MessageRecord& record);

  // Hands back what the shell left in private memory: the trailer in its copy of the argument area
  // (which may be NULL), and the output handles in the message buffer.
  void copy_back(const std::byte* header_copy) const;

 private:
  [[nodiscard]] int place_buffers(std::span<const Placement> placements, Mapper& mappings) const;
  [[nodiscard]] int check_ranges(const Manifest& manifest,
                                 std::span<const Placement> placements) const;

  uint32_t sc_ = 0;
  std::span<std::byte> area_;         // in the caller's staging memory
  std::byte* staged_copy_ = nullptr;  // likewise
  std::span<std::byte> working_copy_;
};

}  // namespace ravix::transport
