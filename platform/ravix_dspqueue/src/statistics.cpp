// What a module can ask about a queue.
#include "check.h"
#include "queue.h"

namespace ravix::queues {
namespace {

// Serves both directions, whose ring types differ. `value` is left alone when the ring reports an
// error.
template <typename Ring>
int bytes_in_use(const Ring& ring, uint64_t& value) {
  uint32_t bytes = 0;
  RAVIX_TRY(from_ring(ring.bytes_in_use(bytes)));
  value = bytes;
  return OMN_SUCCESS;
}

// Cross-processor signals take precedence: waiting counters are reported only for a queue without
// them.
uint32_t signalling_level(const dspqueue& queue) {
  if (queue.cross_processor_signals) return DSPQUEUE_SIGNALLING_CROSS_PROCESSOR;
  return queue.waiting_counters ? DSPQUEUE_SIGNALLING_WAITING_COUNTERS : DSPQUEUE_SIGNALLING_PLAIN;
}

}  // namespace

extern "C" int dspqueue_get_stat(dspqueue* queue, uint32_t stat, uint64_t* value) {
  ScopedLock lock(queue->mutex);
  const auto& requests = queue->requests.ring;
  const auto& responses = queue->responses.ring;
  const auto answer = [value](uint64_t result) {
    *value = result;
    return OMN_SUCCESS;
  };
  switch (stat) {
    case DSPQUEUE_STAT_REQUEST_PACKETS:
      // The application writes requests, so its count leads: 10 written and 7 read leave 3
      // packets.
      return answer(requests.peer_count() - requests.count());
    case DSPQUEUE_STAT_REQUEST_BYTES:
      return bytes_in_use(requests, *value);
    case DSPQUEUE_STAT_RESPONSE_PACKETS:
      // Here the module is the writer, so the subtraction is turned round.
      return answer(responses.count() - responses.peer_count());
    case DSPQUEUE_STAT_RESPONSE_BYTES:
      return bytes_in_use(responses, *value);
    case DSPQUEUE_STAT_WAKEUP_WAIT_TIME:
      // Reading this statistic or the misses below resets it, so each answer covers the time since
      // the previous one. Two readers would split the total between them.
      return answer(std::exchange(queue->wakeup_wait_time_us, 0));
    case DSPQUEUE_STAT_WAKEUP_MISSES:
      return answer(std::exchange(queue->wakeup_misses, 0));
    case DSPQUEUE_STAT_SIGNALLING_LEVEL:
      return answer(signalling_level(*queue));
    default:
      RAVIX_LOG(ZAL_LOG_ERROR, "Unsupported statistic %d", stat);
      return fail(OMN_ERR_BADPARM);
  }
}

}  // namespace ravix::queues
