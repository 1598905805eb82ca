#include "thread_list.h"

#include "ZAL/par.h"
#include "base/error.h"
#include "ravix_process/drivers.h"
#include "thread_helper.h"
#include "uprocess.h"

namespace ravix {
namespace {

void take_dead_threads(uprocess& proc, const uthread& self, List<uthread>& dead) {
  ScopedLock lock(proc.mutex);
  // A thread that is leaving collects nobody, so two threads never wait for each other.
  if (self.told_to_exit()) return;
  proc.has_dead_threads = false;
  for (uthread& thread : proc.threads) {
    if (thread.is_thread0() || !thread.told_to_exit()) continue;
    proc.threads.remove(thread);
    dead.push_back(thread);
  }
}

uthread* take_first_thread(uprocess& proc) {
  ScopedLock lock(proc.mutex);
  return proc.threads.pop_front();
}

uthread* find_thread(uprocess& proc, kavo_thread_t id) {
  ScopedLock lock(proc.mutex);
  return proc.threads.find_if([id](const uthread& thread) { return thread.kernel_id == id; });
}

}  // namespace

void mark_exit_locked(uthread& thread) {
  const bool was_marked = thread.exit_flag.exchange(true);
  if (!was_marked) thread.proc->has_dead_threads = true;
}

void ravix_thread_exit_locked(uthread& thread) {
  mark_exit_locked(thread);
  thread_queue().invoke(ThreadQueue::WakeThread, thread.kernel_id);
}

void current_process_threads_exit(uprocess& proc) {
  ScopedLock lock(proc.mutex);
  mark_process_exiting();
  for (uthread& thread : proc.threads) {
    if (thread.is_thread0()) continue;
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "current_process_threads_exit waking thread 0x%x tidA 0x%x",
              thread.kernel_id, thread.application_tid());
    ravix_thread_exit_locked(thread);
  }
}

void ravix_threads_cleanup_dead(uprocess& proc, const uthread& self) {
  // A leaving thread may wait for the listener, if only to be rid of its last log line.
  if (self.listener || !proc.has_dead_threads.load(std::memory_order_relaxed)) return;
  List<uthread> dead;
  take_dead_threads(proc, self, dead);
  while (uthread* thread = dead.pop_front()) {
    const kavo_thread_t id = thread->kernel_id;
    const uint32_t tid = thread->application_tid();
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: calling dtor on tidK 0x%x, tidA %d", __func__, id, tid);
    ravix_uthread_destroy(*thread);
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: dtor done for tidK 0x%x, tidA %d", __func__, id, tid);
  }
}

void ravix_uprocess_destroy_threads(uprocess& proc) {
  ravix_uthread_helper_stop();
  ZAL_par_disable();  // waits for the helper, so the list can only shrink from here on
  while (uthread* thread = take_first_thread(proc)) ravix_uthread_destroy(*thread);
}

int ravix_process_get_current_thread(uprocess* proc, uthread** thread) {
  const kavo_thread_t self = kavo_thread_get_id();
  *thread = proc ? find_thread(*proc, self) : nullptr;
  if (*thread) return OMN_SUCCESS;
  const int code =
      RAVIX_FAIL(OMN_ERR_NOTHREAD, "Error 0x%x: %s failed for tidK 0x%x", __func__, self);
  RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", code, __func__);
  return code;
}

}  // namespace ravix
