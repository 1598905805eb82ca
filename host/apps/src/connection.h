// The application's end of the channel to one PD: a mailbox for each thread that calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "apps/call.h"
#include "message.h"
#include "shared_memory.h"

namespace ravix::apps {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection();

  [[nodiscard]] SharedMemory& memory() const { return *memory_; }

  // Takes no lock of its own once the calling thread has its mailbox.
  int invoke(uint32_t handle, uint32_t sc, std::span<Arg> args, const CallOptions& options);

  // False if the PD has gone without ever serving.
  [[nodiscard]] bool wait_until_serving();
  // The PD process has ended: fails every call, now and from now on.
  void disconnect();
  [[nodiscard]] bool is_gone() const { return gone_; }

  // How long a polling caller spins.
  void set_poll_time(std::chrono::microseconds time) { poll_time_ = time; }
  // For memory that the PD would not let go of.
  void keep_forever(std::shared_ptr<Allocation> allocation);

 private:
  struct Caller {
    transport::Mailbox& mailbox;
    Message message;
    uint64_t last_context;
    uint32_t tid = 0;
  };
  class ThreadCallers;

  [[nodiscard]] Caller* enrol();
  void retire(Caller& caller);

  int call(Caller& caller, uint32_t handle, uint32_t sc, std::span<Arg> args,
           const CallOptions& options);
  [[nodiscard]] int exchange(transport::Mailbox& mailbox, bool polls);
  void post(transport::Mailbox& mailbox);

  const std::shared_ptr<SharedMemory> memory_;
  transport::Channel& channel_;
  const uint32_t pid_;
  std::atomic<bool> gone_ = false;
  std::atomic<std::chrono::microseconds> poll_time_{};

  std::mutex mutex_;  // guards what follows; a leaf
  std::deque<Caller> callers_;
  std::vector<Caller*> idle_callers_;
  std::vector<std::shared_ptr<Allocation>> kept_;
};

}  // namespace ravix::apps
