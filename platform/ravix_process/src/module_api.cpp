// What the process runtime offers to modules.
#include "ZAL/process.h"
#include "base/error.h"
#include "ravix_invoke/process.h"
#include "ravix_process/drivers.h"
#include "ravix_process/process.h"
#include "uprocess.h"

namespace ravix {
namespace {

uint32_t capped_priority(const uprocess& proc, uint32_t priority) {
  if (priority >= proc.priority_ceiling) return priority;
  RAVIX_LOG(ZAL_LOG_ERROR,
            "Warning: %s: requested priority %u is higher than ceiling priority %u of %s. Priority "
            "will be capped\n",
            "ZAL_set_thread_params", priority, proc.priority_ceiling, proc.name);
  return proc.priority_ceiling;
}

}  // namespace

extern "C" {

int ZAL_set_thread_params(uint32_t stack_size, uint32_t priority) {
  uprocess* proc = current_process();
  if (!proc) {
    return RAVIX_FAIL(OMN_ERR_NOTSTARTED, "Error 0x%x: %s failed for stack size %u, priority %u\n",
                      __func__, stack_size, priority);
  }
  ScopedLock lock(proc->mutex);
  if (stack_size != ZAL_DEFAULT_STACK_SIZE) proc->default_stack_size = stack_size;
  if (priority != ZAL_DEFAULT_PRIORITY) proc->default_priority = capped_priority(*proc, priority);
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: Using thread stack size %u and priority %u for %s", __func__,
            proc->default_stack_size, proc->default_priority, proc->name);
  return OMN_SUCCESS;
}

int ravix_get_exclusive_prio_range(uint32_t*, uint32_t*) {
  return RAVIX_FAIL(OMN_ERR_UNSUPPORTED, "Error 0x%x: %s failed as thread groups are disabled",
                    __func__);
}

int ZAL_get_userpd_params(ZAL_userpd_params* request) {
  if (!request || request->type != ZAL_USERPD_APPLICATION_PID) {
    return RAVIX_FAIL(request ? OMN_ERR_BADREQUEST : OMN_ERR_BADPARM, "Error 0x%x: %s failed",
                      __func__);
  }
  request->result = application_pid();
  return OMN_SUCCESS;
}

int ravix_send_early_signal(uint32_t thread_id, uint32_t early_wake_time) {
  const int code = process_exists()
                       ? thread_queue().invoke(ThreadQueue::EarlySignal, thread_id, early_wake_time)
                       : OMN_ERR_BADPTR;
  if (code == OMN_SUCCESS) return code;
  return RAVIX_FAIL(
      code, "Error 0x%x: %s failed to send user early signal for thread id %u early wake time %u",
      __func__, thread_id, early_wake_time);
}

int ZAL_send_early_signal(uint32_t thread_id, uint32_t early_wake_time) {
  return ravix_send_early_signal(thread_id, early_wake_time);
}

int zint_addref_mmap(uint32_t address, uint32_t length, uint32_t flags) {
  return ravix_invoke_mmap_addref(current_invoke_process(), address, length, flags);
}

int zint_release_mmap(uint32_t address, uint32_t length) {
  return ravix_invoke_mmap_release(current_invoke_process(), address, length);
}

}  // extern "C"

}  // namespace ravix
