// The records of the packet queues.
//
// Lock order: the process's mutex, or a direction's waiters mutex, before a queue's mutex.
#pragma once

#include <array>
#include <atomic>

#include "base/heap.h"
#include "base/lock.h"
#include "buffer_references.h"
#include "data_cache.h"
#include "dspsignal/local_signal.h"
#include "gate.h"
#include "held_mapping.h"
#include "wire/packet_ring.h"

namespace ravix::queues {

inline constexpr uint32_t DSPQUEUE_PROCESS_MAGIC = 0xffee1234;
inline constexpr uint32_t DSPQUEUE_DSP_MAGIC = 0x1742fade;

// All the queues of the PD. Its address is the session handle of dspqueue_rpc.
struct ProcessQueues {
  uint32_t magic = DSPQUEUE_PROCESS_MAGIC;
  LocalSignal signal;  // a queue has news for the application

  Mutex mutex;  // guards what follows
  uint32_t num_queues = 0;
  uint32_t max_queue = 0;  // the highest index in use
  std::array<dspqueue*, DSPQUEUE_MAX_PROCESS_QUEUES> queues{};
  HeldMapping state_mapping;
  dspqueue_process_state* state = nullptr;  // it does not change while there is a queue
};

// nullptr unless the service has started; never freed.
extern ProcessQueues* process_queues;

// One of a queue's rings, with the signals that go with it.
template <typename Ring, QueueSignal Awaited, QueueSignal Raised>
struct Direction {
  static constexpr QueueSignal kAwaited = Awaited;
  static constexpr QueueSignal kRaised = Raised;

  Ring ring;                     // packets move under the queue's mutex
  Mutex waiters;                 // held by the one thread that may wait for kAwaited
  LocalSignal signal;            // kAwaited, unless the queue has cross-processor signals
  uint32_t last_peer_count = 0;  // in the process state block; under the queue's mutex
};

using Requests =
    Direction<RingReader<DataCache>, DSPQUEUE_SIGNAL_REQ_PACKET, DSPQUEUE_SIGNAL_REQ_SPACE>;
using Responses =
    Direction<RingWriter<DataCache>, DSPQUEUE_SIGNAL_RESP_SPACE, DSPQUEUE_SIGNAL_RESP_PACKET>;

struct Queue {
  // Fixed at registration.
  uint32_t magic = DSPQUEUE_DSP_MAGIC;
  uint32_t id = 0;  // the index
  ProcessQueues* owner = nullptr;
  HeldMapping mapping;
  uint32_t queue_count = 0;
  bool waiting_counters = false;
  bool cross_processor_signals = false;

  // Set by an import, and reset by its close.
  std::atomic<bool> imported = false;
  Gate gate;
  dspqueue_callback packet_callback = nullptr;
  dspqueue_callback error_callback = nullptr;
  void* callback_context = nullptr;
  kavo_thread_t callback_thread = 0;
  MallocPtr<void> packet_callback_thread_stack;

  Requests requests;
  Responses responses;

  Mutex mutex;  // guards what follows, and the moving of packets in both directions
  BufferReferences references;
  uint64_t wakeup_wait_time_us = 0;
  uint32_t wakeup_misses = 0;

  // The only word of the header that is read again after registration.
  [[nodiscard]] uint32_t count_in_memory() const {
    uint32_t& count = mapping.data<dspqueue_header>()->queue_count;
    DataCache::invalidate(&count, sizeof count);
    return std::atomic_ref(count).load(std::memory_order_relaxed);
  }
};

}  // namespace ravix::queues

// The same, under the name that modules know.
struct dspqueue : ravix::queues::Queue {};
