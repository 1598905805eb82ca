// The PD's connection to the signal driver, and its table of signals.
#pragma once

#include <array>
#include <atomic>

#include "base/heap.h"
#include "base/lock.h"
#include "dspsignal/local_signal.h"
#include "kavo/mq.h"

namespace ravix::signals {

struct dspsignal_entry {
  Mutex mutex;  // held by a waiter for the whole of its wait, with no other lock
  LocalSignal signal;
  std::atomic<bool> in_use = false;  // changed under the table mutex
};

inline constexpr uint32_t kGroupSize = 256;

struct Group {
  std::array<dspsignal_entry, kGroupSize> entries;
};

// Once started it is never destroyed, and neither is a group.
struct dspsignal_session {
  ~dspsignal_session();

  Mutex create_mutex;  // serialises creation; taken before the table mutex
  Mutex table_mutex;   // guards `groups` and the entries' use
  std::array<Group*, DSPSIGNAL_NUM_SIGNALS / kGroupSize> groups{};

  int driver_handle = 0;
  kavo_mq_t mq = 0;
  kavo_thread_t mq_thread = 0;
  MallocPtr<void> mq_thread_stack;
};

// Starts the session on first use. After a failure the next call tries again.
[[nodiscard]] int get_signals(dspsignal_session*& session);

// The entry of an id that is in use, else nullptr.
[[nodiscard]] dspsignal_entry* find_signal_locked(dspsignal_session& session, uint32_t id);

}  // namespace ravix::signals
