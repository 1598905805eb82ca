// Counts the blocking calls that are inside a queue, so that a close can see them out. Otherwise
// the application could destroy the queue under a thread that has been cancelled but has yet to
// run.
#pragma once

#include "base/futex.h"

namespace ravix::queues {

class Gate {
 public:
  void enter() { word_.fetch_add(1); }
  // Nothing is touched after the decrement: the queue may be gone by then.
  void leave() {
    if (word_.fetch_sub(1) == kClosing + 1) kavo_futex_wake(&word_, KAVO_FUTEX_WAKE_ALL);
  }

  void open() { word_.fetch_and(~kClosing); }
  void begin_closing() { word_.fetch_or(kClosing); }
  [[nodiscard]] bool is_closing() const { return word_.load() & kClosing; }

  void wait_until_empty() const {
    for (uint32_t seen; (seen = word_.load()) != kClosing;) wait_while(word_, seen);
  }

 private:
  static constexpr uint32_t kClosing = 1u << 31;

  FutexWord word_ = 0;
};

}  // namespace ravix::queues
