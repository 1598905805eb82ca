// How the two ends of a queue wake each other: through cross-processor signals, or else through
// calls of dspqueue_rpc and the counts in the process state block.
#pragma once

#include "queue.h"

namespace ravix::queues {

[[nodiscard]] int send_signal(dspqueue& queue, QueueSignal number);

// Waits for a direction's kAwaited, holding its waiters mutex. Gives OMN_ERR_TIMEOUT once
// `timeout_us` have passed since `start_us`, and OMN_ERR_INTERRUPTED when the queue is closed or
// the PD exits.
[[nodiscard]] int wait_signal_locked(dspqueue& queue, QueueSignal number, uint64_t start_us,
                                     uint32_t timeout_us);

// The application has signalled the process: wakes the queues whose counts it has changed.
void distribute_signal_locked(ProcessQueues& process, const char* caller);

// Makes a queue's waits possible, and ends them.
[[nodiscard]] int open_signals(dspqueue& queue);
[[nodiscard]] int close_signals(dspqueue& queue);

// Tells the application that a packet has moved, unless it is known to be awake.
template <typename Direction>
[[nodiscard]] int notify_peer(dspqueue& queue, const Direction& direction) {
  if (queue.waiting_counters && !direction.ring.peer_is_waiting()) return OMN_SUCCESS;
  return send_signal(queue, Direction::kRaised);
}

// Asks the application for signals while it lives. Look at the ring again before waiting for one.
class [[nodiscard]] Waiting {
 public:
  Waiting(const dspqueue& queue, RingEnd<DataCache>& ring)
      : ring_(queue.waiting_counters ? &ring : nullptr) {
    if (ring_) ring_->begin_waiting();
  }
  ~Waiting() {
    if (ring_) ring_->end_waiting();
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  RingEnd<DataCache>* ring_;
};

}  // namespace ravix::queues
