// How a thread waits for the other process: a short spin, then sleep on a futex.
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "chip/futex.h"

namespace ravix::transport {

// Longer than a sleeping thread takes to wake, so that a busy pair of threads finds its way back to
// spinning after one of them has slept.
inline constexpr std::chrono::microseconds kDefaultSpin{50};

// Lives in shared memory, where zeros are a valid Bell. The condition that it announces must be
// stored and loaded with sequential consistency.
class Bell {
 public:
  // Call it after making the condition true. It makes no system call unless somebody sleeps.
  void ring() {
    if (const int cpu = sched_getcpu(); !was_rung_on(cpu))
      cpu_.store(cpu, std::memory_order_relaxed);
    if (sleepers_.load() != 0) wake();
  }

  // A ring without the condition sets the waiter spinning again.
  template <typename Condition>
  void wait(Condition condition, std::chrono::microseconds spin = kDefaultSpin) {
    while (!spin_until(condition, spin) && !sleep_unless(condition, {})) {
    }
  }

  // One sleep, which may end early. True if it was not needed.
  template <typename Condition>
  bool sleep_unless(Condition& condition, chip::Deadline deadline) {
    sleepers_.fetch_add(1);
    const uint32_t rings = rings_.load();
    const bool met = condition();
    if (!met) sleep(rings, deadline);
    sleepers_.fetch_sub(1);
    return met;
  }

  template <typename Condition>
  bool spin_until(Condition& condition, std::chrono::microseconds spin) const {
    // On a processor that the two share, a spin would only keep the ringer from running.
    if (was_rung_on(sched_getcpu())) return false;

    constexpr int kLooksPerRound = 32;
    std::chrono::steady_clock::time_point deadline;
    do {
      for (int look = 0; look < kLooksPerRound; ++look) {
        if (condition()) return true;
        __builtin_ia32_pause();
      }
    } while (keep_spinning(deadline, spin));
    return false;
  }

 private:
  [[nodiscard]] bool was_rung_on(int cpu) const {
    return cpu_.load(std::memory_order_relaxed) == cpu;
  }
  static bool keep_spinning(std::chrono::steady_clock::time_point& deadline,
                            std::chrono::microseconds spin);
  void sleep(uint32_t rings, chip::Deadline deadline);
  void wake();

  std::atomic<uint32_t> rings_;
  std::atomic<uint32_t> sleepers_;
  std::atomic<int32_t> cpu_;  // where the last ringer ran
};

}  // namespace ravix::transport
