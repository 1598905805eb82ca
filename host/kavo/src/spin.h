// The short spin before a wait goes to sleep.
//
// A hand-over between the DSP's hardware threads is nearly free, and the shell makes many: a
// reverse call is two. On the host a sleep and its wake-up cost tens of microseconds.
#pragma once

#include <algorithm>
#include <chrono>

namespace ravix::kavo_host {

class Spinner {
 public:
  // True if the condition came to hold. A thread that spins in vain, because its waits are long or
  // its waker needs the same processor, tries ever more rarely.
  template <typename Condition>
  bool spin_until(Condition condition) {
    if (condition()) return true;
    if (waits_to_skip_ > 0) {
      --waits_to_skip_;
      return false;
    }
    const bool met = look_for(condition);
    waits_to_skip_ = penalty_ = met ? 0 : std::min(2 * penalty_ + 1, kMostWaitsSkipped);
    return met;
  }

 private:
  static constexpr std::chrono::microseconds kSpinTime{50};
  static constexpr int kLooksPerRound = 32;
  static constexpr int kMostWaitsSkipped = 63;

  template <typename Condition>
  static bool look_for(Condition& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    do {
      for (int look = 0; look < kLooksPerRound; ++look) {
        __builtin_ia32_pause();
        if (condition()) return true;
      }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  int penalty_ = 0;
  int waits_to_skip_ = 0;
};

inline constinit thread_local Spinner spinner;

}  // namespace ravix::kavo_host
