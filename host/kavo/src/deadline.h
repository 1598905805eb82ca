// Kavo's time-outs as deadlines of the host's clock.
#pragma once

#include <algorithm>
#include <chrono>

#include "chip/futex.h"

namespace ravix::kavo_host {

inline std::chrono::steady_clock::time_point deadline_after(uint64_t microseconds) {
  // Long enough to mean "never", short enough not to overflow the clock.
  constexpr uint64_t kLongest = std::chrono::microseconds(std::chrono::years(100)).count();
  return std::chrono::steady_clock::now() +
         std::chrono::microseconds(std::min(microseconds, kLongest));
}

}  // namespace ravix::kavo_host
