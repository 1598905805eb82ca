// The buffer references of one packet: finding their bytes, and doing what their flags ask.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ZAL/dspqueue.h"
#include "ravix_invoke/buffer_ref.h"
#include "ravix_invoke/cache.h"

namespace ravix::queues {

// What a packet let go of. It is ended once the queue's lock is released, since ending it may ask
// the application, which the queue's other users must not wait for.
class LetGo {
 public:
  void end() {
    ravix_buffer_refs_end({dropped_.data(), count_});
    count_ = 0;
  }

 private:
  friend class BufferReferences;
  std::array<int, DSPQUEUE_MAX_BUFFERS> dropped_{};
  size_t count_ = 0;
};

// Scratch that serves one packet after another, so that none allocates. A packet has at most
// DSPQUEUE_MAX_BUFFERS references, whose operations take effect together or not at all: a failure
// leaves the mappings' references as they were.
class BufferReferences {
 public:
  [[nodiscard]] int send(std::span<const dspqueue_buffer> buffers, LetGo& let_go);
  // Also fills in each buffer's address, and its size where that is 0.
  [[nodiscard]] int receive(std::span<dspqueue_buffer> buffers, LetGo& let_go);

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
    uint32_t address;
    uint32_t size;
  };

  [[nodiscard]] int process(std::span<const dspqueue_buffer> buffers, const Side& side,
                            LetGo& let_go);
  [[nodiscard]] int check(size_t index, const BufferPlace& place);
  [[nodiscard]] int accept();
  void mark_stream(uint32_t stream_id);
  [[nodiscard]] int maintain_cache() const;

  // Of the packet in hand.
  std::span<const dspqueue_buffer> buffers_;
  const Side* side_ = nullptr;
  std::array<BufferUse, DSPQUEUE_MAX_BUFFERS> uses_{};
  std::array<Resolved, DSPQUEUE_MAX_BUFFERS> resolved_{};
  StreamIdFlags streams_{};
  bool refused_ = false;  // by a check here, which has said why
};

}  // namespace ravix::queues
