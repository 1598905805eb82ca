#include "answer.h"

#include "base/log.h"
#include "drivers/root_pd.h"
#include "steps.h"
#include "trailer.h"

namespace ravix {
namespace {

// A caller that tolerates more is not worth waking ahead of time.
constexpr int32_t kMaxEarlyResponseLatency = 200;

bool caller_polls(const Call& call) {
  return is_for_module(call) && call.process().poll_mode.load(std::memory_order_relaxed) &&
         !(call.msg.ctx & kContextNoPoll);
}

bool wants_early_response(const Call& call) {
  const int32_t latency = call.process().qos_latency.load(std::memory_order_relaxed);
  return latency >= 1 && latency <= kMaxEarlyResponseLatency && is_for_module(call) &&
         !caller_polls(call) && call.msg.sc != 0 && !call.header.empty();
}

bool can_respond_early(const Call& call) {
  invoke_ctx& ctx = call.ctx;
  const bool can_complete = call.thread_buffer_mode() ? ctx.callbacks.update_poll_mem != nullptr
                                                      : call.trailer() != nullptr;
  if (!ctx.callbacks.early_response || !can_complete) return false;
  // Asked last: only a yes is remembered, and a no costs a call to the root PD each time.
  if (!ctx.early_wakeup) ctx.early_wakeup = is_cpu_early_wakeup_supported();
  return ctx.early_wakeup;
}

int complete_early_response(Call& call, int result) {
  const InvokeCallbacks& callbacks = call.ctx.callbacks;
  CallRecord& last = call.ctx.last;
  if (call.thread_buffer_mode()) {
    trace(call, TimelineEvent::PollUpdateStart);
    const int code = callbacks.update_poll_mem(callbacks.context, result, call.header.data(),
                                               last.early_time, kAnswerAfterEarly);
    trace(call, TimelineEvent::PollUpdateEnd);
    return code;
  }
  trace(call, TimelineEvent::EarlyCompletionStart);
  const int code = ravix_early_response_done(call, last.early_time, result);
  last.response_kind = ResponseKind::EarlyCompleted;
  trace(call, TimelineEvent::EarlyCompletionEnd);
  return code;
}

}  // namespace

bool is_cpu_early_wakeup_supported() {
  uint64_t capabilities = 0;
  ravix_dsp_get_cpu_capabilities(&capabilities);
  return (capabilities & kCpuEarlyWakeup) != 0;
}

bool try_early_response(Call& call, int result) {
  if (!wants_early_response(call) || !can_respond_early(call)) return false;
  const InvokeCallbacks& callbacks = call.ctx.callbacks;
  call.ctx.last.early_time = now_us();
  trace(call, TimelineEvent::EarlyResponseStart);
  const int code = timed(call, &CallStatistics::early_rsp,
                         [&] { return callbacks.early_response(callbacks.context, result); });
  trace(call, TimelineEvent::EarlyResponseEnd);
  return code == OMN_SUCCESS;
}

void answer(Call& call, int result, bool responded_early) {
  const InvokeCallbacks& callbacks = call.ctx.callbacks;
  const invoke_msg& msg = call.msg;
  if (responded_early) {
    if (const int code = complete_early_response(call, result)) {
      RAVIX_LOG(ZAL_LOG_ERROR,
                "ravix early response done failed, err 0x%x sc 0x%x, handle 0x%x ctx 0x%llx", code,
                msg.sc, msg.handle, msg.ctx);
    }
  } else if (result == OMN_SUCCESS && callbacks.update_poll_mem && caller_polls(call)) {
    callbacks.update_poll_mem(callbacks.context, result, call.header.data(), 0, kFinalAnswer);
    call.ctx.last.response_kind = ResponseKind::Polled;
  } else {
    respond(call, result);
  }
}

void respond(Call& call, int result) {
  const InvokeCallbacks& callbacks = call.ctx.callbacks;
  timed(call, &CallStatistics::rsp,
        [&] { callbacks.response(callbacks.context, result, call.header.data(), kFinalAnswer); });
  call.ctx.last.response_kind = ResponseKind::Normal;
}

}  // namespace ravix
