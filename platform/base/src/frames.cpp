#include "base/frames.h"

#include "base/arithmetic.h"
#include "dsp_ptr.h"

namespace ravix {
namespace {

// Code without frame pointers leaves links that point anywhere in the stack, red zones included.
__attribute__((no_sanitize("address", "thread"))) FrameRecord read_record(
    const FrameRecord* frame) {
  return {frame->caller, frame->return_address};
}

}  // namespace

FrameWalker::FrameWalker(const void* frame, kavo_thread_t thread)
    : frame_(static_cast<const FrameRecord*>(frame)) {
  kavo_thread_attr_t attr;
  if (kavo_thread_attr_get(thread, &attr) != KAVO_EOK) return;
  stack_start_ = reinterpret_cast<uintptr_t>(attr.stack_addr);
  stack_size_ = attr.stack_size;
}

bool FrameWalker::valid() const {
  const auto address = reinterpret_cast<uintptr_t>(frame_);
  return address >= stack_start_ && is_aligned(address, alignof(FrameRecord)) &&
         fits(address - stack_start_, sizeof(FrameRecord), stack_size_);
}

uint32_t FrameWalker::return_address() const {
  return valid() ? dsp_address_or_zero(read_record(frame_).return_address) : 0;
}

void FrameWalker::next() {
  const FrameRecord* caller = valid() ? read_record(frame_).caller : nullptr;
  frame_ = caller > frame_ ? caller : nullptr;
}

}  // namespace ravix
