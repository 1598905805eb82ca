// Packet queues: a stream of requests and responses through shared memory, without a remote call
// for each.
//
// The application creates a queue and passes its id to the module, which imports it, reads requests
// and writes responses. A packet holds a message, references to shared buffers, or both. Any thread
// may use a queue. OMN_ERR_BADSTATE means that the application has damaged it.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// A packet is never split at the end of its ring, so one that is larger than half the ring may
// never find room.
#define DSPQUEUE_MAX_BUFFERS 64u
#define DSPQUEUE_MAX_MESSAGE_SIZE 65536u

#define DSPQUEUE_TIMEOUT_NONE 0xffffffffu

// The queue sets these packet flags. The other bits of the low 16 are the sender's own.
#define DSPQUEUE_PACKET_FLAG_MESSAGE 0x01u
#define DSPQUEUE_PACKET_FLAG_BUFFERS 0x02u
#define DSPQUEUE_PACKET_FLAG_WAKEUP 0x04u
#define DSPQUEUE_PACKET_FLAG_USER_READY 0x10u

// Take, or drop, a reference that keeps the buffer mapped. Writing and reading both obey these.
#define DSPQUEUE_BUFFER_FLAG_REF 0x04u
#define DSPQUEUE_BUFFER_FLAG_DEREF 0x08u
// Cache maintenance of the used bytes.
#define DSPQUEUE_BUFFER_FLAG_CLEAN_SENDER 0x10u
#define DSPQUEUE_BUFFER_FLAG_INVALIDATE_SENDER 0x20u
#define DSPQUEUE_BUFFER_FLAG_CLEAN_RECIPIENT 0x40u
#define DSPQUEUE_BUFFER_FLAG_INVALIDATE_RECIPIENT 0x80u

// Some bytes of a buffer that the application has mapped by descriptor.
typedef struct dspqueue_buffer {
  uint32_t fd;
  uint32_t size;  // 0, with offset 0, for the whole buffer; a read fills in the real size
  uint32_t offset;
  uint32_t flags;
  uint64_t ptr;  // a read puts the address of the bytes into the low half
} dspqueue_buffer;
ZAL_STATIC_ASSERT(sizeof(dspqueue_buffer) == 24 && offsetof(dspqueue_buffer, ptr) == 16);

// The bytes of a reference that was read from a queue.
static inline void* dspqueue_buffer_data(const dspqueue_buffer* buffer) {
  return (void*)(uintptr_t)(uint32_t)buffer->ptr;
}

typedef struct dspqueue dspqueue;
typedef void (*dspqueue_callback)(dspqueue* queue, int error, void* context);

// Attaches to a queue; OMN_ERR_INUSE if it is imported already.
//
// `packet_callback`, unless NULL, runs on a thread of the queue's own whenever requests have
// arrived, perhaps before this call returns. It should read until the queue is empty. It must not
// call dspqueue_read, dspqueue_peek or dspqueue_close. `error_callback` is never called.
int dspqueue_import(uint64_t queue_id, dspqueue_callback packet_callback,
                    dspqueue_callback error_callback, void* context, dspqueue** queue);
// Detaches. Blocked calls end with OMN_ERR_INTERRUPTED; they and the callback have left the queue
// when it returns. Only one thread may close or import a queue at a time.
int dspqueue_close(dspqueue* queue);

// The _noblock calls give OMN_ERR_WOULDBLOCK when the ring is full or empty. The others wait, and
// give OMN_ERR_TIMEOUT after `timeout_us`. A wait, with a limit or without, also ends with
// OMN_ERR_INTERRUPTED when the PD exits.
int dspqueue_write_noblock(dspqueue* queue, uint32_t flags, uint32_t num_buffers,
                           const dspqueue_buffer* buffers, uint32_t message_length,
                           const uint8_t* message);
int dspqueue_write(dspqueue* queue, uint32_t flags, uint32_t num_buffers,
                   const dspqueue_buffer* buffers, uint32_t message_length, const uint8_t* message,
                   uint32_t timeout_us);
// Wakes the reader for a packet that will follow in about `wakeup_delay` microseconds.
int dspqueue_write_early_wakeup_noblock(dspqueue* queue, uint32_t wakeup_delay,
                                        uint32_t packet_flags);

// Describes the next packet, even an early wake-up, and leaves it. Every output may be NULL.
int dspqueue_peek_noblock(dspqueue* queue, uint32_t* flags, uint32_t* num_buffers,
                          uint32_t* message_length);
int dspqueue_peek(dspqueue* queue, uint32_t* flags, uint32_t* num_buffers, uint32_t* message_length,
                  uint32_t timeout_us);

// Takes the next packet; after an early wake-up it polls for it, for up to 2.5 ms. Every output may
// be NULL, which discards that part. A packet that is too large for the outputs stays in the queue,
// with OMN_ERR_BADPARM; one with a bad buffer reference is lost.
int dspqueue_read_noblock(dspqueue* queue, uint32_t* flags, uint32_t max_buffers,
                          uint32_t* num_buffers, dspqueue_buffer* buffers,
                          uint32_t max_message_length, uint32_t* message_length, uint8_t* message);
int dspqueue_read(dspqueue* queue, uint32_t* flags, uint32_t max_buffers, uint32_t* num_buffers,
                  dspqueue_buffer* buffers, uint32_t max_message_length, uint32_t* message_length,
                  uint8_t* message, uint32_t timeout_us);

enum dspqueue_stat {
  // What waits to be read by the module, and by the application.
  DSPQUEUE_STAT_REQUEST_PACKETS = 1,
  DSPQUEUE_STAT_REQUEST_BYTES = 2,
  DSPQUEUE_STAT_RESPONSE_PACKETS = 3,
  DSPQUEUE_STAT_RESPONSE_BYTES = 4,
  // Microseconds spent polling after early wake-ups, and polls in vain. A query resets them.
  DSPQUEUE_STAT_WAKEUP_WAIT_TIME = 5,
  DSPQUEUE_STAT_WAKEUP_MISSES = 6,
  DSPQUEUE_STAT_SIGNALLING_LEVEL = 7,  // one of the levels below
};

#define DSPQUEUE_SIGNALLING_PLAIN 0u
#define DSPQUEUE_SIGNALLING_WAITING_COUNTERS 100u
#define DSPQUEUE_SIGNALLING_CROSS_PROCESSOR 1000u

int dspqueue_get_stat(dspqueue* queue, uint32_t stat, uint64_t* value);

ZAL_END_DECLS
