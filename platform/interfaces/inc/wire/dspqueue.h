// The memory that the two ends of a packet queue share. wire/packet_ring.h moves packets through
// it.
//
// The application lays a queue out in one buffer: the header first, then, wherever the header says,
// two rings and the states of their readers and writers.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ZAL/dspqueue.h"

namespace ravix {

inline constexpr uint32_t DSPQUEUE_MAX_PROCESS_QUEUES = 64;
inline constexpr uint32_t kQueueVersion = 2;  // the newest layout; the older ones are the same
inline constexpr uint32_t kPacketAlignment = 8;

enum QueueFlag : uint32_t {
  // Signal only while the other side says that it waits.
  kQueueWaitingCounters = 1,
  // Use the signal driver, rather than calls of dspqueue_rpc and the process state block.
  kQueueCrossProcessorSignals = 2,
};
inline constexpr uint32_t kQueueFlags = kQueueWaitingCounters | kQueueCrossProcessorSignals;

// Written by one end of a ring, read by the other.
struct dspqueue_ring_state {
  std::atomic<uint32_t> position;  // of the next packet; equal positions mean an empty ring
  std::atomic<uint32_t> packet_count;
  std::atomic<uint32_t> waiting_count;
};
static_assert(sizeof(dspqueue_ring_state) == 12 && alignof(dspqueue_ring_state) == 4);

struct dspqueue_ring_desc {
  uint32_t offset;
  uint32_t size;
  uint32_t read_state_offset;
  uint32_t write_state_offset;

  [[nodiscard]] constexpr bool is_valid_in(uint32_t buffer_size) const {
    const auto holds = [&](uint64_t start, uint64_t length, uint32_t alignment) {
      return start % alignment == 0 && start + length <= buffer_size;
    };
    const auto holds_state = [&](uint32_t start) {
      return holds(start, sizeof(dspqueue_ring_state), alignof(dspqueue_ring_state));
    };
    return size != 0 && size % kPacketAlignment == 0 && holds(offset, size, kPacketAlignment) &&
           holds_state(read_state_offset) && holds_state(write_state_offset);
  }
};

struct dspqueue_header {
  uint32_t version;
  uint32_t reserved;
  uint32_t flags;                // QueueFlag
  dspqueue_ring_desc requests;   // to the DSP
  dspqueue_ring_desc responses;  // from it
  uint32_t queue_count;          // tells this queue from an earlier one in the same memory
};
static_assert(sizeof(dspqueue_header) == 48 && offsetof(dspqueue_header, requests) == 0x0c &&
              offsetof(dspqueue_header, responses) == 0x1c &&
              offsetof(dspqueue_header, queue_count) == 0x2c);

// The buffer references follow it, then the message, then padding.
struct dspqueue_packet_header {
  uint32_t length;  // with this header, without the padding
  uint16_t flags;
  uint8_t buffer_count;
  uint8_t sequence;  // the low byte of the writer's packet count; nobody checks it

  [[nodiscard]] static constexpr uint32_t message_offset(uint32_t num_buffers) {
    return sizeof(dspqueue_packet_header) + num_buffers * sizeof(dspqueue_buffer);
  }
  [[nodiscard]] constexpr uint32_t num_buffers() const {
    return flags & DSPQUEUE_PACKET_FLAG_BUFFERS ? buffer_count : 0;
  }
  [[nodiscard]] constexpr uint32_t message_length() const {
    return flags & DSPQUEUE_PACKET_FLAG_MESSAGE ? length - message_offset(num_buffers()) : 0;
  }
  [[nodiscard]] constexpr uint64_t padded_length() const {
    return (uint64_t{length} + kPacketAlignment - 1) / kPacketAlignment * kPacketAlignment;
  }
};
static_assert(sizeof(dspqueue_packet_header) == 8 && offsetof(dspqueue_packet_header, flags) == 4 &&
              offsetof(dspqueue_packet_header, sequence) == 7);

// One for all the queues of a process. A changed count tells which of them a signal was for.
struct dspqueue_process_state {
  using Counts = std::array<std::atomic<uint32_t>, DSPQUEUE_MAX_PROCESS_QUEUES>;

  Counts req_packet_count;   // written by the application
  Counts req_space_count;    // by the DSP
  Counts resp_packet_count;  // by the DSP
  Counts resp_space_count;   // by the application
};
static_assert(sizeof(dspqueue_process_state) == 1024 &&
              offsetof(dspqueue_process_state, resp_space_count) == 0x300);

enum QueueSignal : uint32_t {
  DSPQUEUE_SIGNAL_REQ_PACKET = 0,   // raised by the application
  DSPQUEUE_SIGNAL_REQ_SPACE = 1,    // by the DSP
  DSPQUEUE_SIGNAL_RESP_PACKET = 2,  // by the DSP
  DSPQUEUE_SIGNAL_RESP_SPACE = 3,   // by the application
};
inline constexpr uint32_t kSignalsPerQueue = 4;

// The id of the cross-processor signal.
constexpr uint32_t QUEUE_SIGNAL(uint32_t index, uint32_t number) {
  return index * kSignalsPerQueue + number;
}

constexpr uint64_t make_queue_id(uint32_t pid, uint32_t index) {
  return uint64_t{pid} << 32 | index;
}
constexpr uint32_t DSPQID_GET_PID(uint64_t queue_id) { return queue_id >> 32; }
constexpr uint32_t queue_index(uint64_t queue_id) { return static_cast<uint32_t>(queue_id); }

}  // namespace ravix
