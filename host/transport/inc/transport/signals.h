// Cross-processor signals on their way between the two processes. They live in the channel.
//
// A signal is a flag: raising it never waits, and raising it again before it is taken is free.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "transport/bell.h"
#include "wire/dspsignal.h"

namespace ravix::transport {

// One thread of the PD takes them all, so they share a bell.
struct alignas(64) SignalsToPd {
  static constexpr uint32_t kIdsPerWord = 64;

  void raise(uint32_t id) {
    std::atomic<uint64_t>& word = pending.at(id / kIdsPerWord);
    const uint64_t bit = uint64_t{1} << id % kIdsPerWord;
    if (word.load() & bit) return;
    word.fetch_or(bit);
    bell.ring();
  }

  Bell bell;
  std::array<std::atomic<uint64_t>, DSPSIGNAL_NUM_SIGNALS / kIdsPerWord> pending;
};

// The application's threads wait for theirs directly, so each has its own.
struct SignalToApplication {
  void raise() {
    if (pending.load()) return;
    pending.store(true);
    bell.ring();
  }

  [[nodiscard]] bool take() { return pending.load() && pending.exchange(false); }

  Bell bell;
  std::atomic<bool> pending;
};

}  // namespace ravix::transport
