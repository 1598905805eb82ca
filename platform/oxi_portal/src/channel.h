// The state behind driver invocation: the handles opened by name, and the portal.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "base/lanes.h"
#include "base/lock.h"

namespace ravix::portal {

struct mbclient;

class HandleTable {
 public:
  static constexpr int kFree = -1;

  constexpr HandleTable() { slots_.fill(kFree); }

  [[nodiscard]] bool contains(int handle) const {
    return handle != kFree && std::find(slots_.begin(), slots_.end(), handle) != slots_.end();
  }
  // False when the table is full.
  [[nodiscard]] bool add(int handle) { return replace(kFree, handle); }
  bool remove(int handle) { return handle != kFree && replace(handle, kFree); }

  [[nodiscard]] std::span<const int> slots() const { return slots_; }

 private:
  bool replace(int from, int to) {
    const auto slot = std::find(slots_.begin(), slots_.end(), from);
    if (slot != slots_.end()) *slot = to;
    return slot != slots_.end();
  }

  std::array<int, 128> slots_;
};

// A statistic for the debugger. Racing calls may lose a count, which is cheaper than locking the
// bus on every driver call.
class CallCounter {
 public:
  void count() {
    Count& own = counts_.own();
    own.store(own.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  void reset() {
    for (Count& count : counts_) count.store(0, std::memory_order_relaxed);
  }

  [[nodiscard]] uint32_t value() const {
    uint32_t total = 0;
    for (const Count& count : counts_) total += count.load(std::memory_order_relaxed);
    return total;
  }

 private:
  using Count = std::atomic<uint32_t>;

  Lanes<Count> counts_;
};

struct ExitCallback {
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;

  void operator()() const {
    if (fn) fn(arg);
  }
};

struct Channel {
  // Guards the next three members and the start of the portal. No invocation is made under it.
  Mutex mutex;
  HandleTable handles;
  uint32_t open_handles = 0;
  ExitCallback on_exit;

  mbclient* client = nullptr;  // written before `started` is set, and kept until the library stops
  std::atomic<bool> started = false;
  std::atomic<bool> portal_mode = false;  // opens go through the portal, and start it
  std::atomic<bool> stopping = false;     // tells a dump that the connection was ended on purpose
  std::atomic<bool> bypass = false;       // a debugger's switch: no routing and no counting

  CallCounter portal_calls;
  CallCounter untracked_calls;  // direct, while the portal runs
  CallCounter direct_calls;     // while it does not
};

extern Channel gchan;

// Sends one invocation through the portal and waits for its result.
int u2g_client_handle_invoke(int handle, uint32_t method, std::span<const uint32_t> words);

}  // namespace ravix::portal
