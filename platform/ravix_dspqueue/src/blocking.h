// Turns a non-blocking call into a blocking one.
#pragma once

#include "ZAL_utils/trace.h"
#include "base/clock.h"
#include "base/scope_exit.h"
#include "signalling.h"

namespace ravix::queues {

// Expects the direction's waiters mutex to be held by the caller, as block_on does.
template <typename Direction, typename Attempt>
[[nodiscard]] int wait_and_retry(dspqueue& queue, Direction& direction, uint32_t timeout_us,
                                 Attempt& attempt) {
  const Waiting waiting(queue, direction.ring);
  // With waiting counters, the ring is tried again once Waiting is in place, so a packet that came
  // after block_on's own attempt is found without sleeping. Without them, the loop waits first.
  int code = queue.waiting_counters ? attempt() : OMN_ERR_WOULDBLOCK;
  // The start is taken once, so a signal that brings nothing usable does not restart the timeout.
  for (const uint64_t start_us = now_us(); code == OMN_ERR_WOULDBLOCK; code = attempt()) {
    if (const int woken = wait_signal_locked(queue, Direction::kAwaited, start_us, timeout_us)) {
      if (woken != OMN_ERR_TIMEOUT && woken != OMN_ERR_INTERRUPTED)
        RAVIX_LOG(ZAL_LOG_ERROR, "wait_signal_locked failed with 0x%x", woken);
      return woken;
    }
  }
  return code;
}

// Repeats `attempt`, after each of the direction's signals, while it gives OMN_ERR_WOULDBLOCK.
template <typename Direction, typename Attempt>
[[nodiscard]] int block_on(dspqueue& queue, Direction& direction, uint32_t timeout_us,
                           const char* caller, Attempt attempt) {
  // The gate is entered before the mutex, so a thread still queueing for the mutex is counted too.
  // Destruction runs backwards: the mutex is unlocked first, and leaving the gate is the last use
  // of the queue.
  queue.gate.enter();
  const ScopeExit leave([&] { queue.gate.leave(); });
  const ScopedLock lock(direction.waiters);

  int code = attempt();
  if (code == OMN_ERR_WOULDBLOCK) code = wait_and_retry(queue, direction, timeout_us, attempt);
  RAVIX_TRACE_AS(caller, "Queue %p complete, error 0x%x", &queue, code);
  return code;
}

}  // namespace ravix::queues
