// The ways in which a thread answers its caller, as the invocation layer calls them.
#include "base/error.h"
#include "ravix_process/drivers.h"
#include "uprocess.h"

namespace ravix {
namespace {

void ravix_invoke_response(void* context, int result, void* header, uint32_t flag) {
  uthread& thread = *static_cast<uthread*>(context);
  // A priority that the module set during the call stays, for this group.
  if (!thread.is_thread0()) {
    thread.priorities[thread.current_group] =
        static_cast<uint16_t>(kavo_thread_get_priority(thread.kernel_id));
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "responding tidK: 0x%x tidA: %d", thread.kernel_id,
            thread.application_tid());
  if (thread_queue().invoke(ThreadQueue::Respond, thread.kernel_id, result, header, flag) != 0)
    RAVIX_LOG(ZAL_LOG_ERROR, "%s: failed to respond to ravix request", __func__);
}

int ravix_invoke_early_response(void* context, int result) {
  const auto* thread = static_cast<const uthread*>(context);
  const int code =
      thread ? thread_queue().invoke(ThreadQueue::EarlyResponse, thread->kernel_id, result)
             : OMN_ERR_BADPTR;
  if (code == OMN_SUCCESS) return code;
  return RAVIX_FAIL(code, "Error 0x%x: %s failed to send early response with return value %d",
                    __func__, result);
}

int ravix_invoke_complete_signal(void* context, uint64_t ctx_id, int result) {
  const int code = context
                       ? thread_queue().invoke(ThreadQueue::CompleteSignal, Wide{ctx_id}, result)
                       : OMN_ERR_BADPTR;
  if (code == OMN_SUCCESS) return code;
  return RAVIX_FAIL(code, "Error 0x%x: %s failed to send complete signal for ctxid 0x%llx",
                    __func__, ctx_id);
}

int ravix_invoke_update_poll_mem(void* context, int result, void* header, uint64_t early_time,
                                 uint32_t is_final) {
  const auto* thread = static_cast<const uthread*>(context);
  const int code = thread ? thread_queue().invoke(ThreadQueue::UpdatePollMemory, thread->kernel_id,
                                                  result, header, Wide{early_time}, is_final)
                          : OMN_ERR_BADPTR;
  if (code == OMN_SUCCESS) return code;
  return RAVIX_FAIL(code, "Error 0x%x: %s failed for early wake time 0x%llx", __func__, early_time);
}

}  // namespace

InvokeCallbacks response_callbacks(uthread& thread) {
  if (thread.is_thread0()) return {.response = ravix_invoke_response, .context = &thread};
  return {ravix_invoke_response, ravix_invoke_early_response, ravix_invoke_complete_signal,
          ravix_invoke_update_poll_mem, &thread};
}

}  // namespace ravix
