// Walking a thread's chain of frame records without ever leaving its stack.
#pragma once

#include <cstdint>

#include "kavo/thread.h"

namespace ravix {

// What a frame pointer points at.
struct FrameRecord {
  const FrameRecord* caller;
  const void* return_address;
};

class FrameWalker {
 public:
  // Starts at `frame` of a thread that is the caller or is stopped. For the calling function's own
  // frame pass __builtin_frame_address(0); that function must then not be inlined.
  explicit FrameWalker(const void* frame, kavo_thread_t thread = kavo_thread_get_id());

  // Whether the current record lies in the stack, so that it can be read.
  [[nodiscard]] bool valid() const;
  [[nodiscard]] const void* frame() const { return frame_; }
  // Where the current frame returns to; 0 when the chain has ended or that is no DSP address.
  [[nodiscard]] uint32_t return_address() const;
  // Steps to the caller. A link that does not lead up the stack ends the chain.
  void next();

 private:
  const FrameRecord* frame_;
  uintptr_t stack_start_ = 0;
  uint32_t stack_size_ = 0;
};

}  // namespace ravix
