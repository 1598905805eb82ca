// Starting something on its first use, by whichever thread comes first.
#pragma once

#include "base/futex.h"

namespace ravix::hprt {

class StartGate {
 public:
  enum State : uint32_t { kNotStarted = 0, kStarting = 1, kReady = 2 };

  [[nodiscard]] uint32_t state() const { return state_.load(std::memory_order_acquire); }
  [[nodiscard]] bool is_open() const { return state() == kReady; }

  // Runs `start`, or waits for the thread that does. A start opens the gate itself, as soon as its
  // own remaining steps may pass through. After a failure the next caller tries again.
  [[nodiscard]] int pass(int (*start)()) {
    for (;;) {
      uint32_t found = kNotStarted;
      if (state_.compare_exchange_strong(found, kStarting)) break;
      if (found == kReady) return 0;
      wait_while(state_, kStarting);
    }
    const int code = start();
    if (code != 0) close();
    return code;
  }

  void open() { store_and_wake(state_, kReady); }
  void close() { store_and_wake(state_, kNotStarted); }

 private:
  FutexWord state_ = kNotStarted;
};

}  // namespace ravix::hprt
