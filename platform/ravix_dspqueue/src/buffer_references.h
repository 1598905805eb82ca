// The buffer references of one packet: finding their bytes, and doing what their flags ask.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ZAL/dspqueue.h"
#include "ravix_invoke/buffer_ref.h"
#include "ravix_invoke/cache.h"

namespace ravix::queues {

// Scratch that serves one packet after another, so that none allocates. A packet has at most
// DSPQUEUE_MAX_BUFFERS references. A failure leaves the mappings' reference counts as they were.
class BufferReferences {
 public:
  [[nodiscard]] int send(std::span<const dspqueue_buffer> buffers);
  // Also fills in each buffer's address, and its size where that is 0.
  [[nodiscard]] int receive(std::span<dspqueue_buffer> buffers);

 private:
  // Which flags concern an end, whose fault a range outside its buffer is, and what a REF and a
  // DEREF do there.
  struct Side {
    uint32_t clean;
    uint32_t invalidate;
    int out_of_bounds;
    BufferRef ref;
    BufferRef deref;
  };

  struct Resolved {
    int fd;
    BufferRef operation;
    uint32_t address;
    uint32_t size;
    uint32_t flags;
  };

  [[nodiscard]] int process(std::span<const dspqueue_buffer> buffers, const Side& side);
  [[nodiscard]] int resolve(dspqueue_buffer buffer, const Side& side);
  void mark_stream(uint32_t stream_id);
  [[nodiscard]] int maintain_cache(const Side& side) const;
  void undo() const;
  [[nodiscard]] std::span<const Resolved> resolved() const { return {resolved_.data(), count_}; }

  std::array<Resolved, DSPQUEUE_MAX_BUFFERS> resolved_{};
  size_t count_ = 0;
  StreamIdFlags streams_{};
};

}  // namespace ravix::queues
