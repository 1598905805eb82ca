#include "history.h"

#include <array>

#include "base/clock.h"
#include "drivers/root_pd.h"
#include "kavo/thread.h"
#include "listener/listener.h"
#include "ravix_process/mode.h"

namespace ravix::listener {
namespace {

constexpr uint32_t kPacketRequestCompleted = 2;
constexpr uint32_t kPacketRequestPublished = 3;

struct LogEntry {
  uint32_t thread;
  uint32_t ctx;
  int32_t result;
  uint32_t request_address;
  listener_request request;
  uint64_t time_us;

  void note(const listener_request& seen) {
    request_address = dsp_address(&seen);
    request = seen;
    time_us = now_us();
  }
};
static_assert(sizeof(LogEntry) == 72);

class LogRing {
 public:
  LogEntry& append() {
    next_ = (next_ + 1) % kLength;
    return newest() = {};
  }
  LogEntry& newest() { return entries_[(next_ + kLength - 1) % kLength]; }

 private:
  static constexpr uint32_t kLength = 64;

  uint32_t next_ = 0;
  std::array<LogEntry, kLength> entries_{};
};

struct History {
  LogRing requests;
  LogRing answers;
  uint32_t next_seq = 0;
  uint32_t thread_being_served = 0;
  uint32_t thread_last_completed = 0;
  uint32_t idle_calls = 0;
  IdleCall last_idle_call{};
};

// Little of it is read in the PD, and the rest must not be optimised away.
[[gnu::used]] constinit History listener_log;

// Packets are not filtered by application process.
constexpr uint32_t get_hlos_pid_for_listener() { return 0; }

void send_packet(uint32_t type, const listener_request& request) {
  uint32_t enabled = 0;
  check_log_packet_attr_status(&enabled, get_hlos_pid_for_listener());
  if (enabled) send_debug_log(type, &request, sizeof request);
}

}  // namespace

void record_new_request(listener_request& request) {
  request.seq = listener_log.next_seq++;
  listener_log.requests.append().note(request);
  send_packet(kPacketRequestPublished, request);
}

void record_hand_out(const listener_request& request) {
  listener_log.thread_being_served = request.caller_thread;
}

void record_answer(uint32_t prev_ctx, int32_t prev_result) {
  listener_log.answers.append() = {kavo_thread_get_id(), prev_ctx, prev_result};
}

void record_completion(const listener_request& request) {
  listener_log.answers.newest().note(request);
  listener_log.thread_being_served = 0;
  listener_log.thread_last_completed = request.caller_thread;
  send_packet(kPacketRequestCompleted, request);
}

void record_idle_call(const IdleCall& call) {
  listener_log.last_idle_call = call;
  ++listener_log.idle_calls;
}

void forget_idle_calls() { listener_log.idle_calls = 0; }

}  // namespace ravix::listener

namespace ravix {

int check_log_packet_attr_status(uint32_t* enabled, uint32_t) {
  *enabled = ravix_process_mode().has(kModeDebugPackets);
  return OMN_SUCCESS;
}

int send_debug_log(uint32_t type, const void* data, uint32_t length) {
  return platform_oxi_send_debug_log(type, data, length);
}

}  // namespace ravix
