#include "transport/bell.h"

#include <climits>

namespace ravix::transport {

bool Bell::keep_spinning(std::chrono::steady_clock::time_point& deadline,
                         std::chrono::microseconds spin) {
  // The clock is first read after a round has failed: the quickest answers never pay for it.
  const auto now = std::chrono::steady_clock::now();
  if (deadline == std::chrono::steady_clock::time_point{}) deadline = now + spin;
  return now < deadline;
}

void Bell::sleep(uint32_t rings, chip::Deadline deadline) {
  chip::futex_sleep(&rings_, rings, chip::FutexScope::Shared, deadline);
}

void Bell::wake() {
  rings_.fetch_add(1);
  chip::futex_wake(&rings_, INT_MAX, chip::FutexScope::Shared);
}

}  // namespace ravix::transport
