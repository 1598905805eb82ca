// Named microsecond counters, which cost next to nothing until the application enables them.
//
// Users start the platform library "perf".
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace ravix {

struct PerfNode;

// Its creator's hold on a counter: null while the counter is off.
using PerfHandle = std::atomic<PerfNode*>;

// Creates a counter. The name and the handle must last as long as the library runs.
int perf_init(const char* name, PerfHandle* handle);

// Gives OMN_ERR_NOTREADY for a counter that is off.
int perf_add_usec(PerfNode* node, uint64_t usecs);

// Adds the time that a scope took. The clock is not read for a counter that is off.
class [[nodiscard]] PerfScope {
 public:
  explicit PerfScope(const PerfHandle& handle)
      : node_(handle.load(std::memory_order_acquire)), start_(node_ ? now_us() : 0) {}
  ~PerfScope() {
    if (node_) perf_add_usec(node_, now_us() - start_);
  }
  PerfScope(const PerfScope&) = delete;
  PerfScope& operator=(const PerfScope&) = delete;

 private:
  PerfNode* node_;
  uint64_t start_;
};

}  // namespace ravix
