// Moving one call from its mailbox into a PD thread's message buffer, and its answer back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "argument_mappings.h"
#include "transport/channel.h"
#include "wire/thread_queue.h"

namespace ravix::transport {

class Delivery {
 public:
  // Fills `record` and `buffer` with the call in `mailbox`, whose header the driver has taken.
  // OMN_ERR_BUFFERTOOSMALL leaves the size needed in the record.
  [[nodiscard]] int deliver(const invoke_msg& header, const Mailbox& mailbox, Mapper& mapper,
                            MessageRecord& record, std::span<std::byte> buffer);

  // Enough for the receiver to see whose call it is.
  void deliver_header(const invoke_msg& header, MessageRecord& record);

  // Hands back what the shell left in private memory: the trailer in its copy of the argument area
  // (which may be NULL), and the output handles in the message buffer.
  void copy_back(const std::byte* header_copy) const;

  // Lets go of the mappings that the call was delivered in, once it has been answered.
  void end_uses();

 private:
  // The DSP address of the extent, held for the call; 0 when it cannot be mapped.
  [[nodiscard]] uint32_t hold(chip::Extent extent);
  [[nodiscard]] int place_buffers();
  [[nodiscard]] int check_ranges(const Manifest& manifest) const;

  uint32_t sc_ = 0;
  std::span<std::byte> area_;         // in the caller's staging memory
  std::byte* staged_copy_ = nullptr;  // likewise
  std::span<std::byte> working_copy_;
  // Taken once from the staging memory, which the application may still be writing: what is mapped
  // and what is checked is this copy. It keeps its room from call to call.
  std::vector<Placement> placements_;
  Mapper* mapper_ = nullptr;
  std::vector<kavo_host::Use> uses_;  // likewise keeps its room
};

}  // namespace ravix::transport
