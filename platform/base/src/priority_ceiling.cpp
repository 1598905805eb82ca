#include <atomic>

#include "base/thread.h"

namespace ravix {
namespace {

// Set when the PD first reaches the root PD; threads made before keep their own priorities.
constinit std::atomic<uint16_t> ceiling = 0;

}  // namespace

uint16_t thread_priority_ceiling() { return ceiling.load(std::memory_order_acquire); }

void set_thread_priority_ceiling(uint16_t value) {
  ceiling.store(value, std::memory_order_release);
}

}  // namespace ravix
