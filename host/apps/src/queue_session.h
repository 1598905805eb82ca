// What all the queues of one PD share: the dspqueue_rpc session, the process state block and, for
// queues without cross-processor signals, the thread that waits for the PD's news.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <thread>

#include "apps/pd.h"
#include "transport/channel.h"

namespace ravix::apps {

class QueueSession {
 public:
  // Both throw Error. start() also has the PD end the session's wait before it exits.
  static std::shared_ptr<QueueSession> start(Pd& pd, std::shared_ptr<Connection> connection);
  QueueSession(Pd& pd, std::shared_ptr<Connection> connection);

  // Registers a mapped buffer that holds a queue, and gives the queue's id. Throws Error.
  [[nodiscard]] uint64_t create_queue(const Buffer& buffer);
  int destroy_queue(uint64_t queue_id);

  [[nodiscard]] const Endpoint& rpc() const { return rpc_; }
  [[nodiscard]] dspqueue_process_state& counts() const { return counts_; }
  [[nodiscard]] bool is_pd_gone() const;

  // Raises the cross-processor signal `id`.
  void raise(uint32_t id) const { channel_.signals_to_pd.raise(id); }
  // Where the PD's signal `id` arrives, whichever way it has travelled.
  [[nodiscard]] transport::SignalToApplication& incoming(uint32_t id) const {
    return channel_.signals_to_application[id];
  }

 private:
  struct Slot {
    bool in_use = false;
    // The PD's counts, as last seen.
    uint32_t req_space_count = 0;
    uint32_t resp_packet_count = 0;
  };

  void wait_for_news();
  void distribute_news();

  const std::shared_ptr<Connection> connection_;
  transport::Channel& channel_;
  Buffer block_;
  Mapping block_mapping_;
  dspqueue_process_state& counts_;
  Handle rpc_;

  std::mutex mutex_;  // guards what follows
  std::array<Slot, DSPQUEUE_MAX_PROCESS_QUEUES> slots_;
  uint32_t queue_count_ = 0;
  std::jthread signal_thread_;
};

}  // namespace ravix::apps
