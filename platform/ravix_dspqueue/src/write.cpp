// Writing response packets.
#include "blocking.h"
#include "check.h"

namespace ravix::queues {
namespace {

int write_packet(dspqueue& queue, const PacketContents& packet, LetGo& let_go) {
  auto& ring = queue.responses.ring;
  const dspqueue_packet_header header = packet.header();
  // Such a packet would not fit even in an empty ring, so it is refused outright instead of being
  // reported as a full ring, which a later attempt might find drained. The padded length is
  // compared because that is the space the packet takes up.
  if (header.padded_length() > ring.capacity()) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Packet size %u too large for queue size %u", header.length,
              ring.size());
    return fail(OMN_ERR_BADPARM);
  }

  ScopedLock lock(queue.mutex);
  QUEUE_CHECK(queue.count_in_memory() == queue.queue_count, OMN_ERR_BADSTATE);
  PacketSlot slot;
  // Space is reserved before the references are touched, so a full ring leaves them unchanged. If
  // sending the references fails, the slot is never published and the application does not see the
  // packet.
  RAVIX_TRY(from_ring(ring.reserve(header, slot)));
  RAVIX_TRY(queue.references.send(packet.buffers, let_go));

  // From here on the packet is the application's, with its references, even if the signal fails.
  ring.publish(slot, packet);
  // The count must be out before the peer is notified, since an application woken through the
  // state block looks there for what has changed.
  DataCache::publish(queue.owner->state->resp_packet_count[queue.id], ring.count());
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "Queue %u resp_packet_count = %u, wp %u", queue.id,
            ring.count(), slot.next);
  return notify_peer(queue, queue.responses);
}

int check_and_write(dspqueue& queue, uint32_t flags, uint32_t num_buffers,
                    const dspqueue_buffer* buffers, uint32_t message_length, const uint8_t* message,
                    LetGo& let_go) {
  // The limits and null tests come before the spans are built from these arguments. A null pointer
  // is accepted with a length of 0, which is how a packet without buffers or message is written.
  QUEUE_CHECK(num_buffers <= DSPQUEUE_MAX_BUFFERS, OMN_ERR_BADPARM);
  QUEUE_CHECK(message_length <= DSPQUEUE_MAX_MESSAGE_SIZE, OMN_ERR_BADPARM);
  QUEUE_CHECK(num_buffers == 0 || buffers, OMN_ERR_BADPARM);
  QUEUE_CHECK(message_length == 0 || message, OMN_ERR_BADPARM);
  return write_packet(
      queue, {flags, {buffers, num_buffers}, std::as_bytes(std::span(message, message_length))},
      let_go);
}

// Names the exported call in traces and errors, also when the write comes through dspqueue_write.
constexpr char kWriteNoblock[] = "dspqueue_write_noblock";

int write_noblock(dspqueue* queue, uint32_t flags, uint32_t num_buffers,
                  const dspqueue_buffer* buffers, uint32_t message_length, const uint8_t* message,
                  LetGo& let_go) {
  RAVIX_TRACE_AS(kWriteNoblock, "Queue %p message %u bytes", queue, message_length);
  const int code =
      check_and_write(*queue, flags, num_buffers, buffers, message_length, message, let_go);
  if (is_error(code)) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error 0x%x: %s failed for queue %p (flags %u, num_buffers %u, message_length %u)",
              code, kWriteNoblock, queue, flags, num_buffers, message_length);
  }
  RAVIX_TRACE_AS(kWriteNoblock, "Queue %p complete, error 0x%x", queue, code);
  return code;
}

}  // namespace

extern "C" int dspqueue_write_noblock(dspqueue* queue, uint32_t flags, uint32_t num_buffers,
                                      const dspqueue_buffer* buffers, uint32_t message_length,
                                      const uint8_t* message) {
  // Declared outside the write so that it outlives the queue's mutex, which write_packet holds. It
  // is ended on failure as well as on success.
  LetGo let_go;
  const int code =
      write_noblock(queue, flags, num_buffers, buffers, message_length, message, let_go);
  let_go.end();
  return code;
}

// What the packet let go of is ended once the direction's waiters, too, are free.
extern "C" int dspqueue_write(dspqueue* queue, uint32_t flags, uint32_t num_buffers,
                              const dspqueue_buffer* buffers, uint32_t message_length,
                              const uint8_t* message, uint32_t timeout_us) {
  RAVIX_TRACE("Queue %p message %u bytes", queue, message_length);
  LetGo let_go;
  // Each run of the lambda is a complete non-blocking write with all its checks, and every run
  // shares the one `let_go`.
  const int code = block_on(*queue, queue->responses, timeout_us, __func__, [&] {
    return write_noblock(queue, flags, num_buffers, buffers, message_length, message, let_go);
  });
  let_go.end();
  return code;
}

// Sends a packet with no buffers, whose message is the delay itself: a delay of 500 gives a 4-byte
// message, and 0 gives none, so the flag stands alone.
extern "C" int dspqueue_write_early_wakeup_noblock(dspqueue* queue, uint32_t wakeup_delay,
                                                   uint32_t packet_flags) {
  return dspqueue_write_noblock(queue, packet_flags | DSPQUEUE_PACKET_FLAG_WAKEUP, 0, nullptr,
                                wakeup_delay != 0 ? sizeof wakeup_delay : 0,
                                reinterpret_cast<const uint8_t*>(&wakeup_delay));
}

}  // namespace ravix::queues
