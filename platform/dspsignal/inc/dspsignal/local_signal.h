// What a thread of the PD sleeps on until it is signalled or cancelled.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dspsignal/dspsignal.h"
#include "kavo/sync.h"

namespace ravix {

inline constexpr uint32_t SIGNAL_BIT_SIGNAL = 1;
inline constexpr uint32_t SIGNAL_BIT_CANCEL = 2;
inline constexpr uint32_t kSignalBits = SIGNAL_BIT_SIGNAL | SIGNAL_BIT_CANCEL;

// A bit stays set until it is cleared: which one wins, and what a wait consumes, is up to the user.
class LocalSignal {
 public:
  LocalSignal() { kavo_signal_init(&signal_); }
  ~LocalSignal() { kavo_signal_destroy(&signal_); }
  LocalSignal(const LocalSignal&) = delete;
  LocalSignal& operator=(const LocalSignal&) = delete;

  void set(uint32_t bits) { kavo_signal_set(&signal_, bits); }
  void clear(uint32_t bits) { kavo_signal_clear(&signal_, bits); }

  // Waits for any bit of `mask`, and gives all that are set.
  [[nodiscard]] uint32_t wait(uint32_t mask = kSignalBits) {
    return kavo_signal_wait(&signal_, mask, KAVO_SIGNAL_WAIT_ANY);
  }

  // The same with a time-out, or DSPSIGNAL_TIMEOUT_NONE. Returns Kavo's code.
  [[nodiscard]] int wait(uint32_t timeout_us, uint32_t& bits) {
    if (timeout_us == DSPSIGNAL_TIMEOUT_NONE) {
      bits = wait();
      return KAVO_EOK;
    }
    return kavo_signal_wait_timed(&signal_, kSignalBits, KAVO_SIGNAL_WAIT_ANY, &bits,
                                  std::max(timeout_us, kShortestWaitUs));
  }

 private:
  static constexpr uint32_t kShortestWaitUs = 100;

  kavo_signal_t signal_;
};

}  // namespace ravix
