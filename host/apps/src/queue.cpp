#include "apps/queue.h"

#include <algorithm>
#include <array>
#include <vector>

#include "interfaces/dspqueue_rpc.h"
#include "queue_session.h"
#include "transport/ordering.h"
#include "wire/packet_ring.h"

namespace ravix::apps {
namespace {

using Clock = std::chrono::steady_clock;

// Two cache lines, since processors fetch them in pairs.
constexpr uint32_t kStride = 128;
constexpr uint32_t kRingsOffset = 16 * kStride;
constexpr uint32_t kMaxRingSize = 1 << 30;

// Each state straddles two strides. Its position changes with every packet; its waiting count,
// which the peer reads after every packet, hardly ever does, and so stays in the peer's cache.
constexpr uint32_t state_offset(uint32_t number) {
  return 2 * (number + 1) * kStride - offsetof(dspqueue_ring_state, waiting_count);
}

dspqueue_header lay_out(const QueueOptions& options) {
  if (options.request_size > kMaxRingSize || options.response_size > kMaxRingSize)
    throw Error(OMN_ERR_BADSIZE, "cannot create a queue");
  const uint32_t second_ring = kRingsOffset + idl::aligned(options.request_size, kStride);
  return {.version = kQueueVersion,
          .flags = options.flags,
          .requests = {kRingsOffset, options.request_size, state_offset(0), state_offset(1)},
          .responses = {second_ring, options.response_size, state_offset(2), state_offset(3)}};
}

// A time-out that reaches beyond the clock's range is none.
chip::Deadline deadline_after(Queue::Timeout timeout) {
  const Clock::time_point now = Clock::now();
  const auto range = std::chrono::floor<std::chrono::microseconds>(Clock::time_point::max() - now);
  return timeout && *timeout < range ? chip::Deadline(now + *timeout) : std::nullopt;
}

}  // namespace

class Queue::State {
 public:
  State(Pd& pd, std::shared_ptr<QueueSession> session, const dspqueue_header& header)
      : session_(std::move(session)),
        flags_(header.flags),
        buffer_(pd.allocate(header.responses.offset + header.responses.size)),
        mapping_(buffer_, RAVIX_MAP_FD),
        requests_(buffer_.data(), header.requests),
        responses_(buffer_.data(), header.responses),
        message_(std::min(header.responses.size, DSPQUEUE_MAX_MESSAGE_SIZE)) {
    buffer_.as<dspqueue_header>().front() = header;
    id_ = session_->create_queue(buffer_);
  }

  ~State() { destroy(); }

  [[nodiscard]] uint64_t id() const { return id_; }

  [[nodiscard]] bool is_imported() const {
    uint32_t imported = 0;
    return session_->rpc().call(dspqueue_rpc::kIsImported, id_, &imported) == OMN_SUCCESS &&
           imported != 0;
  }

  int destroy() {
    const int code = registered_ ? session_->destroy_queue(id_) : OMN_SUCCESS;
    if (code == OMN_SUCCESS) registered_ = false;
    return code;
  }

  int write(const PacketContents& packet, Timeout timeout) {
    if (packet.buffers.size() > DSPQUEUE_MAX_BUFFERS ||
        packet.message.size() > DSPQUEUE_MAX_MESSAGE_SIZE ||
        packet.header().padded_length() > requests_.capacity()) {
      return OMN_ERR_BADPARM;
    }
    PacketSlot slot;
    const auto reserve = [&] { return requests_.reserve(packet.header(), slot); };
    if (const int code = await(requests_, DSPQUEUE_SIGNAL_REQ_SPACE, timeout, reserve)) return code;
    transport::before_sending();
    requests_.publish(slot, packet);
    return notify(requests_, session_->counts().req_packet_count, DSPQUEUE_SIGNAL_REQ_PACKET);
  }

  int read(Packet& packet, Timeout timeout) {
    PacketSlot slot;
    const auto peek = [&] { return peek_past_wakeups(slot); };
    if (const int code = await(responses_, DSPQUEUE_SIGNAL_RESP_PACKET, timeout, peek)) return code;
    transport::after_receiving();
    const dspqueue_packet_header& header = slot.header;
    if (header.num_buffers() > buffers_.size() || header.message_length() > message_.size())
      return OMN_ERR_BADSTATE;

    responses_.copy_buffers(slot, buffers_.data());
    responses_.copy_message(slot, message_.data());
    packet = {{message_.data(), header.message_length()},
              {buffers_.data(), header.num_buffers()},
              header.flags};
    consume(slot);
    return OMN_SUCCESS;
  }

 private:
  // An early wake-up has done its job by the time that it is seen.
  int peek_past_wakeups(PacketSlot& slot) {
    for (;; consume(slot)) {
      const int code = responses_.peek(slot);
      if (code || !(slot.header.flags & DSPQUEUE_PACKET_FLAG_WAKEUP)) return code;
    }
  }

  // The packet is good even if the PD is no longer there to be told.
  void consume(const PacketSlot& slot) {
    responses_.consume(slot);
    notify(responses_, session_->counts().resp_space_count, DSPQUEUE_SIGNAL_RESP_SPACE);
  }

  int notify(const RingEnd<CoherentCache>& ring, dspqueue_process_state::Counts& counts,
             QueueSignal number) const {
    const uint32_t index = queue_index(id_);
    counts[index].store(ring.count(), std::memory_order_release);
    if (flags_ & kQueueWaitingCounters && !ring.peer_is_waiting()) return OMN_SUCCESS;
    if (!(flags_ & kQueueCrossProcessorSignals)) return session_->rpc().call(dspqueue_rpc::kSignal);
    session_->raise(QUEUE_SIGNAL(index, number));
    return OMN_SUCCESS;
  }

  // Repeats `attempt` while it gives OMN_ERR_WOULDBLOCK. It spins first, without asking for a
  // signal: a module that keeps up then never has to send one.
  template <typename Attempt>
  int await(RingEnd<CoherentCache>& ring, QueueSignal number, Timeout timeout, Attempt attempt) {
    int code = attempt();
    if (code != OMN_ERR_WOULDBLOCK) return code;

    const chip::Deadline deadline = deadline_after(timeout);
    const auto in_time = [&] { return !deadline || Clock::now() < *deadline; };
    const auto settled = [&] {
      const bool gone = session_->is_pd_gone();  // first: its last packets must still be found
      code = attempt();
      if (code == OMN_ERR_WOULDBLOCK && gone) code = OMN_ERR_NOPROCESS;
      return code != OMN_ERR_WOULDBLOCK;
    };
    auto& signal = session_->incoming(QUEUE_SIGNAL(queue_index(id_), number));
    if (in_time() && signal.bell.spin_until(settled, transport::kDefaultSpin)) return code;

    const auto woken = [&] { return signal.take() || session_->is_pd_gone(); };
    const bool counted = flags_ & kQueueWaitingCounters;
    if (counted) ring.begin_waiting();
    while (!settled() && in_time()) signal.bell.sleep_unless(woken, deadline);
    if (counted) ring.end_waiting();
    return code == OMN_ERR_WOULDBLOCK ? OMN_ERR_TIMEOUT : code;
  }

  const std::shared_ptr<QueueSession> session_;
  const uint32_t flags_;
  uint64_t id_ = 0;
  bool registered_ = true;
  Buffer buffer_;
  Mapping mapping_;

  // The writing thread's, and the reading thread's.
  alignas(kStride) RingWriter<> requests_;
  alignas(kStride) RingReader<> responses_;
  std::vector<std::byte> message_;
  std::array<dspqueue_buffer, DSPQUEUE_MAX_BUFFERS> buffers_;
};

Queue::Queue(Pd& pd, std::shared_ptr<QueueSession> session, const QueueOptions& options)
    : state_(std::make_unique<State>(pd, std::move(session), lay_out(options))) {}

Queue::Queue(Queue&&) noexcept = default;
Queue& Queue::operator=(Queue&&) noexcept = default;
Queue::~Queue() = default;

uint64_t Queue::id() const { return state_ ? state_->id() : 0; }

bool Queue::is_imported() const { return state_ && state_->is_imported(); }

int Queue::write(const Packet& request, Timeout timeout) {
  if (!state_) return OMN_ERR_NOTOPEN;
  return state_->write({request.flags, request.buffers, request.message}, timeout);
}

int Queue::read(Packet& response, Timeout timeout) {
  return state_ ? state_->read(response, timeout) : OMN_ERR_NOTOPEN;
}

int Queue::wake_early(std::chrono::microseconds delay) {
  const auto delay_us = static_cast<uint32_t>(std::clamp<int64_t>(delay.count(), 0, UINT32_MAX));
  return write({.message = delay_us, .flags = DSPQUEUE_PACKET_FLAG_WAKEUP}, Timeout(0));
}

int Queue::destroy() {
  const int code = state_ ? state_->destroy() : OMN_ERR_NOTOPEN;
  if (code == OMN_SUCCESS) state_.reset();
  return code;
}

}  // namespace ravix::apps
