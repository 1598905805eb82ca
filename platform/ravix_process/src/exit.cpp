// The ways in which the process ends.
#include "listener/exit.h"
#include "ZAL/mem.h"
#include "base/error.h"
#include "ravix_invoke/process.h"
#include "ravix_process/drivers.h"
#include "ravix_process/lifecycle.h"
#include "ravix_process/process.h"
#include "ravix_timeline/timeline.h"
#include "thread_list.h"
#include "uprocess.h"
#include "zintmsgd/zintmsgd.h"

namespace ravix {
namespace {

// The marker that the first loaded module opens.
constexpr uint16_t kProcessMarker = 1;

// Other threads may be recording: the main loop frees the object once they are gone.
void stop_timeline() {
  const invoke_process* invoke = current_invoke_process();
  if (!invoke || !invoke->timeline) return;
  ravix_timeline_stop(invoke->timeline);
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "%s called timeline deinit", "zint_current_process_exit");
}

void report_leaks() {
  ZAL_mem_req request{.type = ZAL_MEM_REQ_MARKER, .marker{ZAL_MEM_MARKER_REPORT, kProcessMarker}};
  ZAL_mem_request(&request);
}

int announce_end(ThreadQueue method) {
  mark_process_exiting();
  thread_queue().invoke(method);
  return OMN_SUCCESS;
}

}  // namespace

int zint_current_process_exit() {
  zintmsgd_exit_begins();
  stop_timeline();
  report_leaks();
  // This ends the start-up thread's wait, and with it the main loop.
  thread_queue().invoke(ThreadQueue::ProcessExit);
  mark_process_exiting();

  if (const int code = ravix_uprocess_listener_exit()) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed.", code, __func__);
    return code;
  }
  zintmsgd_zint_deinit();
  current_process_threads_exit(*current_process());
  return OMN_SUCCESS;
}

int ravix_uprocess_listener_exit() {
  if (!process_exists()) return fail(OMN_ERR_NOPROCESS);
  listener_wake();
  if (listener_abandon_request())
    RAVIX_LOG(ZAL_LOG_HIGH, "%s: caller thread waking up during listener exit", __func__);
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: waking listener", __func__);
  return OMN_SUCCESS;
}

int ravix_uprocess_exception() { return announce_end(ThreadQueue::Exception); }
int ravix_uprocess_exit() { return announce_end(ThreadQueue::ProcessExit); }

void abandon_start() {
  mark_process_exiting();
  listener_abandon_request();
}

}  // namespace ravix
