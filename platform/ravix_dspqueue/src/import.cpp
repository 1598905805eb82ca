// A module attaches to a queue, and detaches again.
#include "base/scope_exit.h"
#include "callback_thread.h"
#include "check.h"
#include "registry.h"
#include "signalling.h"

namespace ravix::queues {
namespace {

// The process's mutex must stay held from here until the queue is marked as imported, or two
// imports could both find it vacant.
int find_vacant_locked(uint64_t queue_id, dspqueue*& queue) {
  RAVIX_TRY(find_queue_locked(*process_queues, queue_id, OMN_ERR_EXITING, queue));
  RAVIX_TRY(check_queue_count(*queue, OMN_ERR_EXITING));
  if (!queue->imported) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_ERROR, "Queue 0x%08llx already imported", queue_id);
  return fail(OMN_ERR_INUSE);
}

int attach_locked(dspqueue& queue, const char* caller) {
  RAVIX_TRY(open_signals(queue));
  queue.imported = true;
  // Armed only after the signals are open, so it undoes exactly what was done when the callback
  // thread cannot be started.
  ScopeExit roll_back([&] {
    static_cast<void>(close_signals(queue));
    queue.imported = false;
  });
  if (queue.packet_callback) RAVIX_TRY(start_callback_thread(queue, caller));
  roll_back.dismiss();
  return OMN_SUCCESS;
}

// It takes no lock, since it waits for threads that may need any of them.
int detach(dspqueue& queue, int& kavo_error) {
  // The order matters. Closing the signals ends the waits, then the callback thread is joined and
  // the blocking calls are seen out. Only then is imported cleared, which allows
  // release_queue_locked to free the queue. If a step fails, the queue stays imported and cannot
  // be destroyed.
  QUEUE_CHECK(queue.imported, OMN_ERR_BADPARM);
  RAVIX_TRY(close_signals(queue));
  kavo_error = join_callback_thread(queue);
  QUEUE_CHECK(kavo_error == KAVO_EOK, OMN_ERR_BADITEM);
  queue.gate.wait_until_empty();
  queue.imported = false;
  return OMN_SUCCESS;
}

}  // namespace

extern "C" int dspqueue_import(uint64_t queue_id, dspqueue_callback packet_callback,
                               dspqueue_callback error_callback, void* context, dspqueue** queue) {
  if (!process_queues) {
    RAVIX_LOG(ZAL_LOG_ERROR, "process_queues not initialized");
    return fail(OMN_ERR_EXITING);
  }
  ScopedLock lock(process_queues->mutex);
  dspqueue* found = nullptr;
  RAVIX_TRY(find_vacant_locked(queue_id, found));

  // Set before attaching, since the callback thread reads them without a lock as soon as it
  // starts. It may even call back before this function has written *queue, and so passes the queue
  // as an argument.
  found->packet_callback = packet_callback;
  found->error_callback = error_callback;
  found->callback_context = context;
  if (const int code = attach_locked(*found, __func__)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed (queue_id 0x%llx)", code, __func__, queue_id);
    return code;
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "DSP Queue imported at %p", found);
  *queue = found;
  return OMN_SUCCESS;
}

extern "C" int dspqueue_close(dspqueue* queue) {
  int kavo_error = KAVO_EOK;
  // kavo_error stays KAVO_EOK unless the join itself failed, so the log tells that case from the
  // others.
  const int code = detach(*queue, kavo_error);
  if (code) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x (Kavo error: 0x%x) : %s failed for queue %p", code,
              kavo_error, __func__, queue);
  }
  return code;
}

}  // namespace ravix::queues
