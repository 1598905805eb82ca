/*
 * Carries wake-ups between the module and the application on one of two paths, chosen for each
 * queue by cross_processor_signals. On the first, both ends use dspsignal ids derived from the
 * queue's id. On the second, send_signal sets a bit that dspqueue_rpc_wait_signal hands to the
 * application, and distribute_signal_locked turns changed counts in the state block into local
 * signals. A queue's waits work between open_signals and close_signals; the gate and the cancel
 * bits tell a wait that its queue is closing.
 */
#include "signalling.h"

#include "ZAL_utils/trace.h"
#include "base/clock.h"
#include "check.h"

namespace ravix::queues {
namespace {

// The caller's timeout goes to dspsignal_wait as it is, so both interfaces must mean "no limit" by
// the same value.
static_assert(DSPQUEUE_TIMEOUT_NONE == DSPSIGNAL_TIMEOUT_NONE);

constexpr char kWait[] = "wait_signal_locked";

int failed(int code, const char* caller, const dspqueue& queue, QueueSignal number) {
  return RAVIX_FAIL(code, "Error 0x%x: %s failed for queue %p signal %u", caller, &queue, number);
}

int timed_out(const dspqueue& queue, QueueSignal number) {
  RAVIX_TRACE_AS(kWait, "Queue %p signal %u timed out", &queue, number);
  return OMN_ERR_TIMEOUT;
}

int wait_cross_processor(const dspqueue& queue, QueueSignal number, uint32_t timeout_us) {
  if (timeout_us == DSPQUEUE_TIMEOUT_NONE)
    RAVIX_TRACE_AS(kWait, "Wait queue %p signal %u", &queue, number);
  else
    RAVIX_TRACE_AS(kWait, "Wait queue %p signal %u timeout %u", &queue, number, timeout_us);

  // A close destroys the id, perhaps while a last signal is still being served.
  const int code =
      queue.gate.is_closing()
          ? OMN_ERR_INTERRUPTED
          : dspsignal_wait(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(queue.id, number), timeout_us);
  // OMN_ERR_NOSUCH while the gate is closing means that close_signals destroyed the id after the
  // gate was looked at, so it counts as a cancellation. With the gate open it is a real failure
  // and is logged.
  if (code == OMN_ERR_INTERRUPTED || (code == OMN_ERR_NOSUCH && queue.gate.is_closing())) {
    RAVIX_TRACE_AS(kWait, "Queue %p signal %u cancelled", &queue, number);
    return OMN_ERR_INTERRUPTED;
  }
  if (code == OMN_ERR_TIMEOUT) return timed_out(queue, number);
  if (code != OMN_SUCCESS) return failed(code, kWait, queue, number);
  RAVIX_TRACE_AS(kWait, "Queue %p signal %u completed", &queue, number);
  return OMN_SUCCESS;
}

int wait_local(dspqueue& queue, QueueSignal number, uint32_t timeout_us) {
  // Only the awaited signal of each direction has a LocalSignal to wait on.
  QUEUE_CHECK(number == Requests::kAwaited || number == Responses::kAwaited, OMN_ERR_BADPARM);
  LocalSignal& signal =
      number == Requests::kAwaited ? queue.requests.signal : queue.responses.signal;

  uint32_t s = 0;
  const Woken woken = signal.wait(s, timeout_us);
  if (woken == Woken::kTimedOut) return timed_out(queue, number);
  // The PD's exit ends the wait as a close of the queue would.
  if (woken == Woken::kExiting) return OMN_ERR_INTERRUPTED;
  RAVIX_TRACE_AS(kWait, "Wait queue %p signal %u completed with %u", &queue, number, s);

  constexpr int kWokenByNothing = -1;
  // The cancel bit wins over a pending signal and is left set, so further waits end too until
  // open_signals clears it.
  if (s & SIGNAL_BIT_CANCEL) return OMN_ERR_INTERRUPTED;
  QUEUE_CHECK((s & SIGNAL_BIT_SIGNAL) == SIGNAL_BIT_SIGNAL, kWokenByNothing);
  signal.clear(SIGNAL_BIT_SIGNAL);
  return OMN_SUCCESS;
}

// Wakes a direction once for each change seen, not once for each packet: from 5 to 7 sets the bit
// a single time, and the waiter must look at the ring. Testing for inequality also catches a count
// that wraps from 0xffffffff to 0.
template <typename Direction>
void wake_if_changed(const dspqueue& queue, Direction& direction,
                     const dspqueue_process_state::Counts& counts, const char* name,
                     const char* caller) {
  const uint32_t count = counts[queue.id].load();
  if (std::exchange(direction.last_peer_count, count) == count) return;
  RAVIX_TRACE_AS(caller, "Queue %u new %s %u", queue.id, name, count);
  direction.signal.set(SIGNAL_BIT_SIGNAL);
}

int destroy_signals(const dspqueue& queue, uint32_t count) {
  for (uint32_t number = 0; number < count; ++number)
    RAVIX_TRY(dspsignal_destroy(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(queue.id, number)));
  return OMN_SUCCESS;
}

int create_signals(const dspqueue& queue) {
  for (uint32_t number = 0; number < kSignalsPerQueue; ++number) {
    if (const int code =
            dspsignal_create(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(queue.id, number), 0)) {
      // Undoes only what was made: if signal 2 fails, 0 and 1 are destroyed. The caller gets the
      // code of the failed creation.
      destroy_signals(queue, number);
      return code;
    }
  }
  return OMN_SUCCESS;
}

}  // namespace

int send_signal(dspqueue& queue, QueueSignal number) {
  RAVIX_TRACE("Signal queue %p signal %u", &queue, number);
  if (!queue.cross_processor_signals) {
    // One bit serves the whole process, so neither the queue nor `number` reaches the application
    // this way.
    queue.owner->signal.set(SIGNAL_BIT_SIGNAL);
    return OMN_SUCCESS;
  }
  const int code = dspsignal_signal(DSPSIGNAL_DOMAIN_CPU, QUEUE_SIGNAL(queue.id, number));
  if (code == OMN_SUCCESS) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_ERROR, ":error: %d: %s", code, "dspsignal_signal");
  return failed(code, __func__, queue, number);
}

int wait_signal_locked(dspqueue& queue, QueueSignal number, uint64_t start_us,
                       uint32_t timeout_us) {
  // Measures from the caller's start, so repeated waits share one budget: with a timeout of 1000
  // and 400 microseconds gone, 600 remain. The cast loses nothing, as the elapsed time is by then
  // below a 32-bit timeout.
  uint32_t remaining_us = timeout_us;
  if (timeout_us != DSPQUEUE_TIMEOUT_NONE) {
    const uint64_t elapsed_us = now_us() - start_us;
    if (elapsed_us >= timeout_us) return OMN_ERR_TIMEOUT;
    remaining_us -= static_cast<uint32_t>(elapsed_us);
  }
  return queue.cross_processor_signals ? wait_cross_processor(queue, number, remaining_us)
                                       : wait_local(queue, number, remaining_us);
}

void distribute_signal_locked(ProcessQueues& process, const char* caller) {
  if (!process.state) return;
  const auto& packets = process.state->req_packet_count;
  const auto& space = process.state->resp_space_count;
  // The application writes these counts, so cached copies must be dropped before the loads below.
  DataCache::invalidate(&packets, sizeof packets);
  DataCache::invalidate(&space, sizeof space);

  // max_queue is the highest index in use, hence the + 1, and entries below it may be null. Each
  // queue's mutex is taken inside the process's mutex; taking them the other way round elsewhere
  // could deadlock.
  for (dspqueue* queue : std::span(process.queues).first(process.max_queue + 1)) {
    if (!queue) continue;
    ScopedLock lock(queue->mutex);
    wake_if_changed(*queue, queue->requests, packets, "req_packet_count", caller);
    wake_if_changed(*queue, queue->responses, space, "resp_space_count", caller);
  }
}

int open_signals(dspqueue& queue) {
  // Comes first so that a failure leaves the gate unopened. The cancel bits left by an earlier
  // close must go before the gate opens, or the first local wait would end at once.
  if (queue.cross_processor_signals) RAVIX_TRY(create_signals(queue));
  queue.requests.signal.clear(SIGNAL_BIT_CANCEL);
  queue.responses.signal.clear(SIGNAL_BIT_CANCEL);
  queue.gate.open();
  return OMN_SUCCESS;
}

int close_signals(dspqueue& queue) {
  // The gate must change before the signals are destroyed, or a waiter that finds its id gone
  // would report a failure instead of an interruption.
  queue.gate.begin_closing();
  queue.requests.signal.set(SIGNAL_BIT_CANCEL);
  queue.responses.signal.set(SIGNAL_BIT_CANCEL);
  return queue.cross_processor_signals ? destroy_signals(queue, kSignalsPerQueue) : OMN_SUCCESS;
}

}  // namespace ravix::queues
