// Reading request packets.
#include <algorithm>

#include "blocking.h"
#include "check.h"

namespace ravix::queues {
namespace {

constexpr uint32_t kDefaultWakeupDelayUs = 1000;
constexpr uint32_t kMaxWakeupDelayUs = 2500;
constexpr uint8_t kPollPauseCycles = 255;

// Where a packet goes. Every pointer may be null.
struct Destination {
  // The flags and the two lengths are reported where their pointers are given. The two limits
  // matter only when the array that they bound is given.
  uint32_t* flags;
  uint32_t max_buffers;
  uint32_t* num_buffers;
  dspqueue_buffer* buffers;
  uint32_t max_message_length;
  uint32_t* message_length;
  uint8_t* message;
};

void report(uint32_t* output, uint32_t value) {
  if (output) *output = value;
}

// Needs the queue's mutex and a slot that was just peeked. The new count is published before the
// peer is notified, so that a peer woken by the signal finds it.
int consume_locked(dspqueue& queue, const PacketSlot& slot) {
  auto& ring = queue.requests.ring;
  ring.consume(slot);
  DataCache::publish(queue.owner->state->req_space_count[queue.id], ring.count());
  return notify_peer(queue, queue.requests);
}

// A wake-up packet carries no buffers and either no message or one 32-bit delay. One that breaks
// this stays in the ring, as the checks come before it is consumed.
int consume_wakeup_locked(dspqueue& queue, const PacketSlot& slot, uint32_t& delay_us) {
  const uint32_t length = slot.header.message_length();
  QUEUE_CHECK(slot.header.num_buffers() == 0, OMN_ERR_BADSTATE);
  QUEUE_CHECK(length == 0 || length == sizeof(uint32_t), OMN_ERR_BADSTATE);
  // Starts at 0 so that a packet without a message gets the default delay. The length check above
  // keeps the copy within these four bytes.
  uint32_t asked_us = 0;
  queue.requests.ring.copy_message(slot, &asked_us);
  // A request for 0 gives 1000 us, 400 stays 400, and 9000 is cut to 2500. The cap also bounds how
  // long poll_locked spins with the queue's mutex held.
  delay_us = asked_us == 0 ? kDefaultWakeupDelayUs : std::min(asked_us, kMaxWakeupDelayUs);
  RAVIX_TRY(consume_locked(queue, slot));
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "Early wakeup, %u usec", delay_us);
  return OMN_SUCCESS;
}

// Spins, since the point of an early wake-up is to be running already when the packet comes.
int poll_locked(dspqueue& queue, uint32_t delay_us, PacketSlot& slot) {
  const uint64_t start_us = now_us();
  int code;
  uint32_t waited_us;
  // The ring is looked at before the time is judged, so a packet that arrives just as the delay
  // runs out is still returned. There is at least one look, however short the delay.
  do {
    kavo_pause(kPollPauseCycles);
    code = queue.requests.ring.peek(slot);
    waited_us = static_cast<uint32_t>(now_us() - start_us);
  } while (code == OMN_ERR_WOULDBLOCK && waited_us < delay_us);

  // The time is added whether or not a packet came; misses are counted apart.
  queue.wakeup_wait_time_us += waited_us;
  if (code == OMN_ERR_WOULDBLOCK) {
    ++queue.wakeup_misses;
    RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "Didn't get packet after %uus", waited_us);
  } else {
    RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "Got packet after %uus", waited_us);
  }
  // A miss gives OMN_ERR_WOULDBLOCK although the wake-up packet is already gone from the ring. In
  // dspqueue_read this leads on to an ordinary wait.
  return from_ring(code);
}

// What follows an early wake-up counts as an ordinary packet, whatever its flags.
int find_packet_locked(dspqueue& queue, PacketSlot& slot) {
  // A wake-up packet at the head is consumed here and not handed to the reader, who gets the
  // packet after it.
  RAVIX_TRY(from_ring(queue.requests.ring.peek(slot)));
  if (!(slot.header.flags & DSPQUEUE_PACKET_FLAG_WAKEUP)) return OMN_SUCCESS;
  uint32_t delay_us = 0;
  RAVIX_TRY(consume_wakeup_locked(queue, slot, delay_us));
  return poll_locked(queue, delay_us, slot);
}

// Runs before the packet is consumed, so a caller whose arrays are too small can try again with
// larger ones. For five buffers and a max_buffers of 4 the result is OMN_ERR_BADPARM, the caller's
// fault; a malformed packet gives OMN_ERR_BADSTATE.
int check_deliverable(const dspqueue_packet_header& header, const Destination& to) {
  if (to.buffers && header.num_buffers() > to.max_buffers) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Too many buffer references in packet to fit in output buffer");
    return fail(OMN_ERR_BADPARM);
  }
  // BufferReferences has room for this many and does not check the number itself.
  QUEUE_CHECK(header.num_buffers() <= DSPQUEUE_MAX_BUFFERS, OMN_ERR_BADSTATE);
  if (to.message && header.message_length() > to.max_message_length) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Message in packet too large to fit in output buffer");
    return fail(OMN_ERR_BADPARM);
  }
  QUEUE_CHECK(header.flags & DSPQUEUE_PACKET_FLAG_USER_READY, OMN_ERR_BADSTATE);
  return OMN_SUCCESS;
}

int read_packet(dspqueue& queue, const Destination& to, LetGo& let_go) {
  ScopedLock lock(queue.mutex);
  // The count is read from memory for each packet; a difference means that the memory no longer
  // holds the queue that was registered.
  QUEUE_CHECK(queue.count_in_memory() == queue.queue_count, OMN_ERR_BADSTATE);
  PacketSlot slot;
  RAVIX_TRY(find_packet_locked(queue, slot));
  RAVIX_TRY(check_deliverable(slot.header, to));

  report(to.flags, slot.header.flags);
  // Both copies must precede consume_locked, after which the sender may reuse the packet's space.
  if (to.buffers) queue.requests.ring.copy_buffers(slot, to.buffers);
  if (to.message) queue.requests.ring.copy_message(slot, to.message);
  report(to.message_length, slot.header.message_length());
  RAVIX_TRY(consume_locked(queue, slot));

  // Works on the caller's copy, so the ring space is already free. If it fails, the packet has
  // been consumed, and num_buffers is left unwritten because it is reported last.
  if (to.buffers)
    RAVIX_TRY(queue.references.receive({to.buffers, slot.header.num_buffers()}, let_go));
  report(to.num_buffers, slot.header.num_buffers());
  return OMN_SUCCESS;
}

// Takes nothing out of the ring, so repeated peeks report the same packet until it is read. A
// wake-up packet is reported like the rest.
int peek_packet(dspqueue& queue, uint32_t* flags, uint32_t* num_buffers, uint32_t* message_length) {
  ScopedLock lock(queue.mutex);
  PacketSlot slot;
  RAVIX_TRY(from_ring(queue.requests.ring.peek(slot)));
  report(flags, slot.header.flags);
  report(num_buffers, slot.header.num_buffers());
  report(message_length, slot.header.message_length());
  return OMN_SUCCESS;
}

// OMN_ERR_WOULDBLOCK passes without an error log, since block_on meets it as a matter of course.
int complete(int code, const char* caller, const dspqueue* queue) {
  if (is_error(code))
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed for queue %p", code, caller, queue);
  RAVIX_TRACE_AS(caller, "Queue %p complete, error 0x%x", queue, code);
  return code;
}

}  // namespace

extern "C" int dspqueue_peek_noblock(dspqueue* queue, uint32_t* flags, uint32_t* num_buffers,
                                     uint32_t* message_length) {
  RAVIX_TRACE("Queue %p", queue);
  return complete(peek_packet(*queue, flags, num_buffers, message_length), __func__, queue);
}

extern "C" int dspqueue_peek(dspqueue* queue, uint32_t* flags, uint32_t* num_buffers,
                             uint32_t* message_length, uint32_t timeout_us) {
  RAVIX_TRACE("Queue %p", queue);
  // Each attempt takes the queue's mutex and frees it again, so only the waiters mutex is held
  // during the wait. If a noblock reader takes the packet first, the attempt finds the ring empty
  // and the wait goes on.
  return block_on(*queue, queue->requests, timeout_us, __func__,
                  [&] { return dspqueue_peek_noblock(queue, flags, num_buffers, message_length); });
}

namespace {

// Spelled out because __func__ in the shared helper would name the helper. The attempts of
// dspqueue_read are traced under this name too.
constexpr char kReadNoblock[] = "dspqueue_read_noblock";

// Leaves let_go to the caller, who may still hold the waiters mutex at this point.
int read_noblock(dspqueue* queue, const Destination& to, LetGo& let_go) {
  RAVIX_TRACE_AS(kReadNoblock, "Queue %p", queue);
  return complete(read_packet(*queue, to, let_go), kReadNoblock, queue);
}

}  // namespace

extern "C" int dspqueue_read_noblock(dspqueue* queue, uint32_t* flags, uint32_t max_buffers,
                                     uint32_t* num_buffers, dspqueue_buffer* buffers,
                                     uint32_t max_message_length, uint32_t* message_length,
                                     uint8_t* message) {
  const Destination to{flags,          max_buffers, num_buffers, buffers, max_message_length,
                       message_length, message};
  LetGo let_go;
  const int code = read_noblock(queue, to, let_go);
  // read_packet has released the queue's mutex by now. After a failure let_go is empty.
  let_go.end();
  return code;
}

// What the packet let go of is ended once the direction's waiters, too, are free.
extern "C" int dspqueue_read(dspqueue* queue, uint32_t* flags, uint32_t max_buffers,
                             uint32_t* num_buffers, dspqueue_buffer* buffers,
                             uint32_t max_message_length, uint32_t* message_length,
                             uint8_t* message, uint32_t timeout_us) {
  RAVIX_TRACE("Queue %p", queue);
  const Destination to{flags,          max_buffers, num_buffers, buffers, max_message_length,
                       message_length, message};
  // Shared by all attempts, but only the successful one, which is also the last, adds to it.
  LetGo let_go;
  const int code = block_on(*queue, queue->requests, timeout_us, __func__,
                            [&] { return read_noblock(queue, to, let_go); });
  let_go.end();
  return code;
}

}  // namespace ravix::queues
