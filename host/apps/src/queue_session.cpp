#include "queue_session.h"

#include <algorithm>

#include "connection.h"
#include "interfaces/dspqueue_rpc.h"

namespace ravix::apps {
namespace {

// A PD cannot exit while one of its threads waits for news on the application's behalf.
class WaitCanceller : public Companion {
 public:
  explicit WaitCanceller(Endpoint rpc) : rpc_(std::move(rpc)) {}
  void stopping() override { rpc_.call(dspqueue_rpc::kCancelWaitSignal); }

 private:
  const Endpoint rpc_;
};

}  // namespace

std::shared_ptr<QueueSession> QueueSession::start(Pd& pd, std::shared_ptr<Connection> connection) {
  auto session = std::make_shared<QueueSession>(pd, std::move(connection));
  pd.attach(std::make_unique<WaitCanceller>(session->rpc()));
  return session;
}

QueueSession::QueueSession(Pd& pd, std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)),
      channel_(connection_->memory().channel()),
      block_(pd.allocate(sizeof(dspqueue_process_state))),
      block_mapping_(block_, RAVIX_MAP_FD),
      counts_(block_.as<dspqueue_process_state>().front()),
      rpc_(pd.open(dspqueue_rpc::kUri)) {
  if (const int code = rpc_.call(dspqueue_rpc::kInitProcessState, block_.fd()))
    throw Error(code, "cannot start the queue session");
}

uint64_t QueueSession::create_queue(const Buffer& buffer) {
  const std::scoped_lock lock(mutex_);
  const auto slot = std::ranges::find(slots_, false, &Slot::in_use);
  if (slot == slots_.end()) throw Error(OMN_ERR_LIMIT, "cannot create another queue");
  const auto index = static_cast<uint32_t>(slot - slots_.begin());

  dspqueue_header& header = buffer.as<dspqueue_header>().front();
  header.queue_count = ++queue_count_;
  counts_.req_packet_count[index] = 0;
  counts_.resp_space_count[index] = 0;
  uint64_t id = 0;
  if (const int code = rpc_.call(dspqueue_rpc::kCreateQueue, index, buffer.fd(), queue_count_, &id))
    throw Error(code, "cannot create a queue");
  if (queue_index(id) != index) throw Error(OMN_ERR_BADRESPONSE, "cannot create a queue");

  *slot = {.in_use = true};
  if (!(header.flags & kQueueCrossProcessorSignals) && !signal_thread_.joinable())
    signal_thread_ = std::jthread([this] { wait_for_news(); });
  return id;
}

int QueueSession::destroy_queue(uint64_t queue_id) {
  const std::scoped_lock lock(mutex_);
  const int code = rpc_.call(dspqueue_rpc::kDestroyQueue, queue_id);
  if (code == OMN_SUCCESS) slots_[queue_index(queue_id)].in_use = false;
  return code;
}

bool QueueSession::is_pd_gone() const { return connection_->is_gone(); }

void QueueSession::wait_for_news() {
  uint32_t outcome = 0;
  while (rpc_.call(dspqueue_rpc::kWaitSignal, &outcome) == OMN_SUCCESS &&
         outcome == dspqueue_rpc::kSignalled) {
    distribute_news();
  }
}

void QueueSession::distribute_news() {
  const std::scoped_lock lock(mutex_);
  for (uint32_t index = 0; index < slots_.size(); ++index) {
    const auto raise_if_changed = [&](uint32_t& last, uint32_t count, QueueSignal number) {
      if (std::exchange(last, count) != count) incoming(QUEUE_SIGNAL(index, number)).raise();
    };
    raise_if_changed(slots_[index].req_space_count, counts_.req_space_count[index],
                     DSPQUEUE_SIGNAL_REQ_SPACE);
    raise_if_changed(slots_[index].resp_packet_count, counts_.resp_packet_count[index],
                     DSPQUEUE_SIGNAL_RESP_PACKET);
  }
}

}  // namespace ravix::apps
