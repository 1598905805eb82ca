// Turning the signals of a faulting thread into Kavo's exceptions.
#pragma once

#include <signal.h>

#include <cstdint>

namespace ravix::kavo_host {

inline constexpr uint32_t kSignalStackSize = 128 << 10;

// While one lives, its thread's faults are exceptions. They are taken on `signal_stack`, since the
// thread's own may be what has run out. Those of other threads end the process as they would have.
class FaultCatcher {
 public:
  explicit FaultCatcher(void* signal_stack);
  FaultCatcher(const FaultCatcher&) = delete;
  FaultCatcher& operator=(const FaultCatcher&) = delete;
  ~FaultCatcher();

 private:
  stack_t previous_stack_{};  // a sanitizer's, which it expects to find again
};

}  // namespace ravix::kavo_host
