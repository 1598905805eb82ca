// The platform library "ravix_dspqueue", and the interface dspqueue_rpc that it serves.
#include "ZAL_utils/trace.h"
#include "check.h"
#include "idl/skeleton.h"
#include "interfaces/dspqueue_rpc.h"
#include "mod_table/library.h"
#include "registry.h"
#include "signalling.h"

namespace ravix::queues {

// Stays null until ravix_dspqueue_init has succeeded, and ravix_dspqueue_deinit does not reset it.
// Everything below reaches the queues through this pointer, so a session check has to come before
// the first dereference.
constinit ProcessQueues* process_queues = nullptr;

namespace {

using namespace dspqueue_rpc;

// Only the low half of a handle counts.
bool is_session(uint32_t handle) {
  // The order matters: the null test guards the read of the magic, and the address must match
  // before that read is worth anything.
  return process_queues && handle == dsp_address(process_queues) &&
         process_queues->magic == DSPQUEUE_PROCESS_MAGIC;
}

int check_session(uint32_t handle) {
  if (is_session(handle)) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_ERROR, "Bad process queue handle %p", handle);
  return fail(OMN_ERR_BADPARM);
}

int check_session(uint32_t handle, const char* method) {
  if (is_session(handle)) return OMN_SUCCESS;
  return RAVIX_FAIL(OMN_ERR_BADPARM, "Error 0x%x: %s: Bad process queue handle %p", method, handle);
}

// Accepts or refuses the configurations as a whole; nothing is stored or passed on. The size check
// comes first because it bounds the indexing of both spans. A kConfigNonZero entry with value 0
// refuses the entire request, whereas kConfigAnyValue takes 0 as well.
int check_configs(uint32_t count, std::span<const uint32_t> ids, std::span<const uint64_t> values) {
  QUEUE_CHECK(ids.size() == count && values.size() == count, OMN_ERR_BADPARM);
  for (uint32_t index = 0; index < count; ++index) {
    const uint32_t id = ids[index];
    QUEUE_CHECK(id == kConfigAnyValue || (id == kConfigNonZero && values[index] != 0),
                OMN_ERR_BADPARM);
  }
  return OMN_SUCCESS;
}

// Every open gives the same handle, the address of the one ProcessQueues, so sessions share all
// state. No count of opens is kept here.
int dspqueue_rpc_open(const char* /*uri*/, idl::Handle* handle) {
  if (!process_queues) {
    RAVIX_LOG(ZAL_LOG_ERROR, "process_queues not initialized");
    return fail(OMN_ERR_UNSUPPORTED);
  }
  handle->value = dsp_address(process_queues);
  return OMN_SUCCESS;
}

// Fails with the registry's code while a queue is still registered, so queues have to be destroyed
// before the close. The handle keeps passing is_session afterwards, because process_queues stays
// set.
int dspqueue_rpc_close(idl::Handle handle) {
  RAVIX_TRY(check_session(handle.value));
  ScopedLock lock(process_queues->mutex);
  const int code = release_state_locked(*process_queues);
  if (code)
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed (handle 0x%llx)", code, __func__, handle.value);
  return code;
}

int dspqueue_rpc_init_process_state(remote_handle64 handle, int32_t fd) {
  RAVIX_TRY(check_session(handle, __func__));
  ScopedLock lock(process_queues->mutex);
  const int code = register_state_locked(*process_queues, fd);
  if (code) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed (handle 0x%llx, process_state_fd %d)", code,
              __func__, handle, fd);
  }
  return code;
}

// Nothing is registered unless the configurations and the session have both passed. The queue id
// joins this process's id with the caller's `id`, and is stored only on success.
int dspqueue_rpc_create_queue2(remote_handle64 handle, uint32_t id, int32_t fd, uint32_t count,
                               uint64_t* queue_id, uint32_t num_configs,
                               std::span<const uint32_t> config_ids,
                               std::span<const uint64_t> config_values) {
  RAVIX_TRY(check_configs(num_configs, config_ids, config_values));
  RAVIX_TRY(check_session(handle, __func__));
  ScopedLock lock(process_queues->mutex);
  if (const int code = register_queue_locked(*process_queues, id, fd, count)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed (handle 0x%llx, id 0x%x, fd %d, count %u)",
              code, __func__, handle, id, fd, count);
    return code;
  }
  *queue_id = make_queue_id(kavo_process_get_id(), id);
  return OMN_SUCCESS;
}

// With no configurations, count 0 matches the two empty spans, so check_configs lets the call
// through.
int dspqueue_rpc_create_queue(remote_handle64 handle, uint32_t id, int32_t fd, uint32_t count,
                              uint64_t* queue_id) {
  return dspqueue_rpc_create_queue2(handle, id, fd, count, queue_id, 0, {}, {});
}

int dspqueue_rpc_destroy_queue(remote_handle64 handle, uint64_t queue_id) {
  RAVIX_TRY(check_session(handle, __func__));
  ScopedLock lock(process_queues->mutex);
  const int code = release_queue_locked(*process_queues, queue_id);
  if (code) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed (handle 0x%llx, id 0x%llx)", code, __func__,
              handle, queue_id);
  }
  return code;
}

int dspqueue_rpc_is_imported(remote_handle64 handle, uint64_t queue_id, uint32_t* imported) {
  RAVIX_TRY(check_session(handle, __func__));
  // Held over the look-up and the read, so that dspqueue_rpc_destroy_queue cannot release the
  // queue between them.
  ScopedLock lock(process_queues->mutex);
  dspqueue* queue = nullptr;
  if (const int code = find_queue_locked(*process_queues, queue_id, OMN_ERR_BADPARM, queue)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed (queue_id 0x%llx)", code, __func__, queue_id);
    return code;
  }
  *imported = queue->imported;
  return OMN_SUCCESS;
}

// A pending signal comes first, and a cancellation stays for the next call. Once the process
// exits, no call waits: the application may never cancel its wait for news.
int dspqueue_rpc_wait_signal(remote_handle64 handle, uint32_t* signal) {
  RAVIX_TRY(check_session(handle));
  RAVIX_TRACE("Wait signal");
  uint32_t bits = 0;
  // Waits without the process's mutex. Holding it here would block dspqueue_rpc_signal and the
  // creation and destruction of queues for as long as the application has no news.
  const Woken woken = process_queues->signal.wait(bits);
  RAVIX_TRACE("Return signal %u", bits);
  if (woken == Woken::kExiting) return fail(OMN_ERR_EXITING);
  const bool signalled = bits & SIGNAL_BIT_SIGNAL;
  // Clears only the bit that is reported. With both bits set, this call gives kSignalled and the
  // next one finds the cancel bit and gives kCancelled. Several signals raised before a call merge
  // into one bit, so the application cannot count packets by counting returns.
  process_queues->signal.clear(signalled ? SIGNAL_BIT_SIGNAL : SIGNAL_BIT_CANCEL);
  *signal = signalled ? kSignalled : kCancelled;
  return OMN_SUCCESS;
}

// The bit stays set until a wait takes it, so a cancellation that arrives before the wait begins
// still ends that wait.
int dspqueue_rpc_cancel_wait_signal(remote_handle64 handle) {
  RAVIX_TRY(check_session(handle));
  RAVIX_TRACE("Cancel wait signal");
  process_queues->signal.set(SIGNAL_BIT_CANCEL);
  return OMN_SUCCESS;
}

// Carries news from the application, the opposite way to dspqueue_rpc_wait_signal. The mutex keeps
// the table of queues still while distribute_signal_locked walks it.
int dspqueue_rpc_signal(remote_handle64 handle) {
  RAVIX_TRY(check_session(handle));
  RAVIX_TRACE("Signal");
  ScopedLock lock(process_queues->mutex);
  distribute_signal_locked(*process_queues, __func__);
  return OMN_SUCCESS;
}

// Open and close are bound without the session's handle, and the other implemented methods get it
// as their first argument. A new method of the interface needs its own entry here to be reached.
int dspqueue_rpc_skel_handle_invoke(remote_handle64 handle, uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args,                           //
                       on(idl::kOpen, dspqueue_rpc_open),  //
                       on(idl::kClose, dspqueue_rpc_close),
                       on(kInitProcessState, dspqueue_rpc_init_process_state, handle),
                       on(kCreateQueue, dspqueue_rpc_create_queue, handle),
                       on(kDestroyQueue, dspqueue_rpc_destroy_queue, handle),
                       on(kIsImported, dspqueue_rpc_is_imported, handle),
                       on(kWaitSignal, dspqueue_rpc_wait_signal, handle),
                       on(kCancelWaitSignal, dspqueue_rpc_cancel_wait_signal, handle),
                       on(kSignal, dspqueue_rpc_signal, handle),
                       on(kQueueMonitor, idl::unsupported),
                       on(kCreateQueue2, dspqueue_rpc_create_queue2, handle));
}

// The new ProcessQueues belongs to the local owner until the start has succeeded, and only then
// passes to process_queues. After a failure the pointer is still null, so dspqueue_rpc_open
// answers OMN_ERR_UNSUPPORTED.
int ravix_dspqueue_init() {
  auto process = malloc_make<ProcessQueues>();
  QUEUE_CHECK(process, OMN_ERR_NOMEMORY);
  const int code = start_with_mod_table(
      [] { return mod_table_register_static_override1(kUri, dspqueue_rpc_skel_handle_invoke); });
  if (code)
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", code, __func__);
  else
    process_queues = process.release();
  return code;
}

// The queues stay: a module's threads may still be inside one.
void ravix_dspqueue_deinit() { pl_lib_deinit(_pl_mod_table); }

}  // namespace
}  // namespace ravix::queues

namespace ravix {

RAVIX_SESSION_SKELETON_SYMBOLS(dspqueue_rpc);
RAVIX_PLATFORM_LIBRARY(ravix_dspqueue, queues::ravix_dspqueue_init, queues::ravix_dspqueue_deinit)

}  // namespace ravix
