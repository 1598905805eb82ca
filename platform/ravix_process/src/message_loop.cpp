// What every thread of the process runs: take the next message, and serve it or pass it on.
#include "base/error.h"
#include "counters.h"
#include "interfaces/zint_current_process.h"
#include "oxi_portal/u2g_client.h"
#include "ravix_process/drivers.h"
#include "ravix_process/process.h"
#include "thread_helper.h"
#include "thread_list.h"
#include "uprocess.h"
#include "wire/handles.h"

namespace ravix {
namespace {

constexpr uint32_t kPassesPerStatsLine = 5000;
constexpr uint64_t kMicrosecond = 1;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr char kLoop[] = "ravix_uthread_dispatch";
constexpr char kGetter[] = "ravix_uthread_get_msg";

struct PortalStats {
  PortalStats() { u2g_client_stats(&read, &written, &write_time_us); }

  [[nodiscard]] double written_per(uint64_t unit_us) const {
    const uint64_t units_begun = write_time_us / unit_us + 1;
    return static_cast<double>(written) / static_cast<double>(units_begun);
  }

  uint64_t read = 0;
  uint64_t written = 0;
  uint64_t write_time_us = 0;
};

class MessageLoop {
 public:
  explicit MessageLoop(uthread& thread)
      : thread_(thread), proc_(*thread.proc), header_(thread.message.header) {}

  // The code with which the thread leaves; 0 when it leaves having answered all that it was given.
  int run();
  void leave(int code);

 private:
  int wait_for_message();
  int fetch();
  void log_fetch_failure(int code);
  int handle_message();
  [[nodiscard]] bool is_own_message() const;
  [[nodiscard]] bool is_exit_request() const;
  void forward();
  int serve();
  int enter_group(uint32_t group);
  void dispatch();
  void refuse(int code);

  uthread& thread_;
  uprocess& proc_;
  const invoke_msg& header_;
  const Driver<ThreadQueue> queue_ = thread_queue();
  int last_fetch_ = OMN_SUCCESS;
};

int MessageLoop::run() {
  for (uint32_t pass = 0;; pass = (pass + 1) % kPassesPerStatsLine) {
    RAVIX_TRY(wait_for_message());
    RAVIX_TRY(handle_message());
    if (pass == 0) {
      const PortalStats stats;
      RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH,
                "u2g_client stats read:%llu written:%llu! wusec:%llu wbw:%f b/ms", stats.read,
                stats.written, stats.write_time_us, stats.written_per(kMillisecond));
    }
    if (thread_.told_to_exit()) return last_fetch_;
  }
}

// With a code, the driver fails whatever call still waits for this thread.
void MessageLoop::leave(int code) {
  if (code != OMN_SUCCESS) {
    queue_.invoke(ThreadQueue::ReleaseMessage, thread_.kernel_id, code);
    queue_.invoke(ThreadQueue::FailCaller, thread_.tid_word, code);
  }
  const PortalStats stats;
  RAVIX_LOG(ZAL_LOG_HIGH,
            "%s: (nErr 0x%x) exiting tidK 0x%x, tidA %d, stack ptr 0x%p (u2g_client stats: read "
            "%llu, written %llu, wbw %f bytes/us)",
            kLoop, code, thread_.kernel_id, thread_.application_tid(), thread_.stack.get(),
            stats.read, stats.written, stats.written_per(kMicrosecond));
}

int MessageLoop::wait_for_message() {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: tidK: 0x%x tidA: %d, lbuf 0x%p", kGetter, thread_.kernel_id,
            thread_.application_tid(), thread_.buffer.data());
  while (!thread_.message.valid) {
    last_fetch_ = fetch();
    if (last_fetch_ == OMN_ERR_EXITING) return last_fetch_;
    if (last_fetch_ == OMN_ERR_NOWORK) {
      if (thread_.message.valid) log_fetch_failure(last_fetch_);
    } else if (last_fetch_ != OMN_SUCCESS) {
      RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s: getmsg failed for a pending message (tidA %d)",
                last_fetch_, kGetter, thread_.application_tid());
      log_fetch_failure(last_fetch_);
      return last_fetch_;
    }
    if (thread_.told_to_exit()) return fail(OMN_ERR_EXITING);
  }
  thread_.message.valid = 0;
  return OMN_SUCCESS;
}

int MessageLoop::fetch() {
  const PerfScope timed(perf_getmsg);
  for (bool retry = false;; retry = true) {
    const int code = queue_.invoke(ThreadQueue::GetMessage, thread_.kernel_id, &thread_.message,
                                   thread_.buffer.data(), thread_.buffer.size(), retry);
    if (code != OMN_ERR_BUFFERTOOSMALL) return code;
    RAVIX_TRY(thread_.buffer.grow(thread_.message.length));
  }
}

void MessageLoop::log_fetch_failure(int code) {
  RAVIX_LOG(ZAL_LOG_ERROR, "%s: (nErr 0x%x) Exiting tidK: %x tidA: %d", kGetter, code,
            thread_.kernel_id, thread_.application_tid());
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "ravix_uthread_get_msg returned nErr 0x%x", code);
}

// A code makes the thread leave.
int MessageLoop::handle_message() {
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM,
            "uthread tidK:0x%x woke up with message tidA: %u, pidA: %u sc: 0x%x valid: %d",
            thread_.kernel_id, header_.thread_id(), header_.pid, header_.sc, thread_.message.valid);
  if (process_marked_exiting()) {
    refuse(OMN_ERR_EXITING);
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: exiting tidA: %u err: 0x%x", kLoop, header_.thread_id(),
              OMN_ERR_EXITING);
    return OMN_SUCCESS;
  }
  if (is_own_message()) return serve();
  forward();
  return OMN_SUCCESS;
}

// The application processor's kernel, its process-group requests and a request to exit are served
// by any thread: none of them may wait for a thread of its own, which the PD may not be able to
// have once its callers hold every thread that the device allows.
bool MessageLoop::is_own_message() const {
  return header_.tid == thread_.tid_word || header_.pid == 0 ||
         header_.handle == kProcessGroupHandle || is_exit_request();
}

bool MessageLoop::is_exit_request() const {
  constexpr uint32_t kExitMethod = idl::in_session(zint_current_process::kExit).number;
  return header_.handle == kCurrentProcess1Handle &&
         REMOTE_SCALARS_METHOD(header_.sc) == kExitMethod;
}

// Hands the message back to the driver, where it waits for the thread that is created for it.
void MessageLoop::forward() {
  const Caller caller{header_.tid, header_.thread_group, is_listener_handle(header_.handle)};
  ravix_threads_cleanup_dead(proc_, thread_);
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: rtq_oxi_invoke_requeue: %d", kLoop, header_.thread_id());
  if (queue_.invoke(ThreadQueue::Requeue, thread_.kernel_id) != OMN_SUCCESS) return;

  if (process_marked_exiting()) {
    queue_.invoke(ThreadQueue::FailCaller, caller.tid_word, OMN_ERR_EXITING);
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: ravix_uthread_create failed tidA: %d", kLoop,
              header_.thread_id());
  } else if (const int code = ravix_uthread_helper_post(proc_, caller)) {
    queue_.invoke(ThreadQueue::FailCaller, caller.tid_word, code);
  }
}

int MessageLoop::serve() {
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM,
            "uthread ravix_invoke_dispatch tidK:0x%x woke up with message tidA: %u, pidA: %u sc: "
            "0x%x valid: %d",
            thread_.kernel_id, header_.thread_id(), header_.pid, header_.sc, thread_.message.valid);
  const bool follows_groups = proc_.groups.enabled() && !thread_.is_thread0();
  if (follows_groups && header_.thread_group >= proc_.groups.count()) {
    refuse(fail(OMN_ERR_BADPARM));
  } else {
    if (follows_groups) RAVIX_TRY(enter_group(header_.thread_group));
    dispatch();
  }
  thread_.buffer.clear();
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM,
            "uthread done ravix_invoke_dispatch tidK: 0x%x woke up with message tidA: %u, pidA: %u "
            "sc: 0x%x valid: %d",
            thread_.kernel_id, header_.thread_id(), header_.pid, header_.sc, thread_.message.valid);
  ravix_threads_cleanup_dead(proc_, thread_);
  return OMN_SUCCESS;
}

int MessageLoop::enter_group(uint32_t group) {
  if (group == thread_.current_group) return OMN_SUCCESS;
  const uint16_t priority = thread_.priorities[group];
  if (const int kavo_code = kavo_thread_set_priority(thread_.kernel_id, priority)) {
    return RAVIX_FAIL(
        OMN_ERR_EXITING,
        "Error 0x%x (Kavo err: %d): %s: failed to update prio to %d for tidK 0x%x, group %d",
        kavo_code, kLoop, priority, thread_.kernel_id, group);
  }
  thread_.current_group = group;
  return OMN_SUCCESS;
}

void MessageLoop::dispatch() {
  const MessageRecord& message = thread_.message;
  const inv_buf buffer{thread_.buffer.data(), message.length, thread_.buffer.size(),
                       message.static_ranges_allotted, message.static_ranges_used};
  // A listener's call is mostly its wait for a request, which is no time spent on dispatch.
  static constinit const PerfHandle kUntimed = nullptr;
  const PerfScope timed(header_.handle == kListenerHandle ? kUntimed : perf_dispatch);
  ravix_invoke_dispatch(thread_.context, header_, &message.area, &buffer);
}

// Answers the message without serving it.
void MessageLoop::refuse(int code) {
  queue_.invoke(ThreadQueue::Respond, thread_.kernel_id, code, nullptr, kFinalAnswer);
  queue_.invoke(ThreadQueue::FailCaller, header_.tid, code);
}

}  // namespace

void ravix_uthread_dispatch(uthread& thread) {
  MessageLoop loop(thread);
  loop.leave(loop.run());
}

}  // namespace ravix
