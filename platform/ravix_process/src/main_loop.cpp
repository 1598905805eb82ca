// The start-up thread's work, from the end of the start-up list to the end of the process.
#include "ZAL/par.h"
#include "base/error.h"
#include "base/scope_exit.h"
#include "driver_handles.h"
#include "drivers/power_votes.h"
#include "oxi_portal/u2g_client.h"
#include "ravix_heap/collectors.h"
#include "ravix_process/lifecycle.h"
#include "settings.h"
#include "thread_helper.h"
#include "thread_list.h"
#include "zintmsgd/zintmsgd.h"

namespace ravix {
namespace {

// Returns whether the default vote stands.
bool place_votes(int32_t loading_corner) {
  if (loading_corner != 0 && loading_corner != kNotGiven)
    set_loading_vote_corner(static_cast<uint32_t>(loading_corner));
  const int code = ravix_user_power_set_pd_vote();
  if (code != OMN_SUCCESS) RAVIX_LOG(ZAL_LOG_ERROR, "ZAL default power settings failed %d", code);
  return code == OMN_SUCCESS;
}

int register_process(uprocess& proc, const ThreadInfo& info) {
  HeapPointers heaps;
  get_heap_ptr(&heaps);
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "%s: uheap 0x%p, rpcheap 0x%p, tsheap 0x%p", kMainLoop,
            heaps.user, heaps.framework, heaps.general);
  const HeapTriple triple{dsp_address(heaps.user), dsp_address(heaps.framework),
                          dsp_address(heaps.general)};

  ScopedLock lock(proc.mutex);
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "ravix_uprocess_dispatchu calling rtq_oxi_process_init");
  const int code = thread_queue().invoke(ThreadQueue::RegisterProcess, proc.thread0.kernel_id,
                                         proc.name, &proc.thread0.futex_word, &info, &triple,
                                         &proc.migration_word, &proc.attributes.application_pid);
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "ravix_uprocess_dispatchu done rtq_oxi_process_init %d", code);
  return code;
}

void mark_thread0_exit(uprocess& proc) {
  ScopedLock lock(proc.mutex);
  mark_exit_locked(proc.thread0);
}

void serve_until_exit(uprocess& proc) {
  ravix_uthread_dispatch(proc.thread0);
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: main thread (tidK 0x%x) exiting...", kMainLoop,
            proc.thread0.kernel_id);
  mark_thread0_exit(proc);
  mark_process_exiting();
  zintmsgd_zint_deinit();
  ravix_uprocess_listener_exit();
  ravix_uprocess_destroy_threads(proc);
}

int run(uprocess& proc) {
  RAVIX_TRY(ravix_uthread_helper_init());
  ravix_get_uprocess_shared_buffer(proc.attributes);

  uthread& self = proc.thread0;
  ThreadInfo info{};
  RAVIX_TRY(ravix_thread_get_info(self.kernel_id, &info));
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "ravix_uprocess_dispatchu starting: %x", self.kernel_id);
  if (self.told_to_exit()) return fail(OMN_ERR_EXITING);
  RAVIX_TRY(self.buffer.allocate(MessageBuffer::Kind::Fixed));

  const bool voted = place_votes(proc.attributes.clock_vote);
  const ScopeExit withdraw_vote([voted] {
    if (voted) ravix_user_power_reset_pd_vote(nullptr);
  });
  RAVIX_TRY(register_process(proc, info));
  apply_process_settings(proc);
  start_timeline(proc);
  serve_until_exit(proc);
  return OMN_SUCCESS;
}

void clean_up(uprocess& proc) {
  mark_thread0_exit(proc);
  ravix_uprocess_destroy_threads(proc);
  mem_gc_thread_disable();
  ZAL_par_disable();
  u2g_client_stop();
  if (const auto queue = thread_queue(); queue.is_open()) {
    queue.invoke(ThreadQueue::DeregisterThread, proc.thread0.kernel_id, kDeregisterFinal);
    close_thread_queue();
  }
  proc.thread0.buffer.release();
  free_timeline(proc);
}

int run_and_clean_up(uprocess& proc) {
  {
    // Other libraries' threads may already be looking through the list.
    ScopedLock lock(proc.mutex);
    proc.thread0.kernel_id = kavo_thread_get_id();
  }
  const int code = run(proc);
  if (code != OMN_SUCCESS) abandon_start();
  clean_up(proc);
  return code;
}

}  // namespace

int ravix_uprocess_dispatchu() {
  uprocess* proc = current_process();
  const int code = proc ? run_and_clean_up(*proc) : fail(OMN_ERR_BADPTR);
  if (code != OMN_SUCCESS)
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x(Kavo error: 0x%x): %s failed", code, KAVO_EOK, __func__);
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "ravix_uprocess_dispatchu exiting...");
  return code;
}

}  // namespace ravix
