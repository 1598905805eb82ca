// What a thread of the PD sleeps on until it is signalled or cancelled, or the PD exits.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/clock.h"
#include "dspsignal/dspsignal.h"
#include "kavo/sync.h"

namespace ravix {

inline constexpr uint32_t SIGNAL_BIT_SIGNAL = 1;
inline constexpr uint32_t SIGNAL_BIT_CANCEL = 2;
inline constexpr uint32_t kSignalBits = SIGNAL_BIT_SIGNAL | SIGNAL_BIT_CANCEL;

// How a wait on a local signal ended. A bit that is set ends it before the limit or the exit does.
enum class Woken : uint8_t { kBitSet, kTimedOut, kExiting };

// A bit stays set until it is cleared: which one wins, and what a wait consumes, is up to the user.
//
// A wait, with a limit or without, sleeps in Kavo's cancellable wait, which the PD's exit ends, now
// and from then on. So no service has to find its sleeping waiters when the PD exits: each wait
// reports the exit, and its user names what the exit means to its caller.
class LocalSignal {
 public:
  LocalSignal() = default;
  LocalSignal(const LocalSignal&) = delete;
  LocalSignal& operator=(const LocalSignal&) = delete;

  // One atomic step both sets the bits and tells whether anyone sleeps, so a waker never reads a
  // signal that a woken thread may already have destroyed.
  void set(uint32_t bits) {
    const uint32_t before = word_.fetch_or(bits & kBits, std::memory_order_acq_rel);
    if (before >= kOneSleeper) kavo_futex_wake(&word_, KAVO_FUTEX_WAKE_ALL);
  }
  void clear(uint32_t bits) { word_.fetch_and(~(bits & kBits), std::memory_order_acq_rel); }

  // Waits for either bit, for at most `timeout_us` unless it is DSPSIGNAL_TIMEOUT_NONE, and gives
  // all that are set.
  [[nodiscard]] Woken wait(uint32_t& bits, uint32_t timeout_us = DSPSIGNAL_TIMEOUT_NONE) {
    bits = word_.load(std::memory_order_acquire) & kBits;
    if (bits & kSignalBits) return Woken::kBitSet;

    const bool limited = timeout_us != DSPSIGNAL_TIMEOUT_NONE;
    const uint64_t deadline_us = now_us() + std::max(timeout_us, kShortestWaitUs);
    // The sleeper stays counted for the whole wait, so that the word settles once every waiter
    // sleeps, and an exit finds each of them still looking at the word it saw.
    uint32_t seen = word_.fetch_add(kOneSleeper, std::memory_order_acq_rel) + kOneSleeper;
    int code = KAVO_EOK;
    while ((seen & kSignalBits) == 0 && code == KAVO_EOK) {
      code = limited ? sleep_until(seen, deadline_us) : kavo_futex_wait_cancellable(&word_, seen);
      seen = word_.load(std::memory_order_acquire);
    }
    word_.fetch_sub(kOneSleeper, std::memory_order_release);
    bits = seen & kBits;
    if (bits & kSignalBits) return Woken::kBitSet;
    return code == KAVO_ECANCEL ? Woken::kExiting : Woken::kTimedOut;
  }

 private:
  static constexpr uint32_t kShortestWaitUs = 100;
  // The bits are the low half of the word, and the count of sleepers the high half.
  static constexpr uint32_t kOneSleeper = 1u << 16;
  static constexpr uint32_t kBits = kOneSleeper - 1;

  int sleep_until(uint32_t seen, uint64_t deadline_us) {
    const uint64_t now = now_us();
    if (now >= deadline_us) return KAVO_ETIMEDOUT;
    return kavo_futex_wait_cancellable_timed(&word_, seen, deadline_us - now);
  }

  std::atomic<uint32_t> word_ = 0;
};

}  // namespace ravix
