/*
 * Starts the PD's single signal session on first use and runs the thread that receives signals. A
 * start opens the driver, then the message queue named after the process, then the reader thread,
 * and publishes the session only when all of that has worked. From then on the reader takes ids
 * from the queue and sets the matching entry's bit under the table mutex, which wakes its waiter.
 */
#include "session.h"

#include "ZAL_utils/trace.h"
#include "base/error.h"
#include "base/thread.h"
#include "oxi_portal/u2g_client.h"
#include "std/format.h"

namespace ravix::signals {
namespace {

constexpr uint32_t MQ_THREAD_STACK_SIZE = 4096;

constinit Mutex signals_mutex;  // guards `dspsignal_signals`
constinit dspsignal_session* dspsignal_signals = nullptr;

// The id comes from the other processor, so it is checked before use. The bit is set under the
// same lock as the lookup; otherwise a destroy and a create could come between, and the new signal
// would start out raised.
void deliver(dspsignal_session& session, uint32_t id, const char* caller) {
  if (id >= DSPSIGNAL_NUM_SIGNALS) {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s: Received bad signal %u", caller, id);
    return;
  }
  ScopedLock lock(session.table_mutex);
  if (dspsignal_entry* entry = find_signal_locked(session, id))
    entry->signal.set(SIGNAL_BIT_SIGNAL);
  else
    RAVIX_LOG(ZAL_LOG_ERROR, "%s: Received unused signal %u", caller, id);
}

void dspsignal_mq_thread(void* arg) {
  auto& session = *static_cast<dspsignal_session*>(arg);
  for (;;) {
    RAVIX_TRACE("Reading from MQ %d", session.mq);
    dspsignal_msg message{};
    // Set again on each pass, because the receive gets a pointer to it and may change it.
    uint32_t size = sizeof(message);
    const int code = kavo_mq_recv(session.mq, &message, &size);
    if (code == KAVO_ECLOSED) {
      // Closing the queue is the normal way to end this thread, so the exit status is success. Any
      // other failure ends it too, with that code.
      RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: MQ closed, reader thread exiting", __func__);
      kavo_thread_exit(OMN_SUCCESS);
    }
    if (code != KAVO_EOK) {
      RAVIX_LOG(ZAL_LOG_ERROR, "%s: kavo_mq_recv failed with %d", __func__, code);
      kavo_thread_exit(RAVIX_FAIL(code, "Error 0x%x: %s failed", __func__));
    }
    RAVIX_TRACE("Got signal %u", message.id);
    deliver(session, message.id, __func__);
  }
}

// Does not clean up after a failure: what is already open is stored in the session, whose
// destructor closes it.
int open_queue(dspsignal_session& session) {
  session.driver_handle = u2g_client_open(OXI_DSPSIGNAL_NAME);
  if (session.driver_handle <= 0) return OMN_ERR_UNSUPPORTED;

  char name[KAVO_MQ_NAME_SIZE];
  // The process id keeps the queues of different PDs apart: process 5 opens "sigs5".
  RAVIX_SNPRINTF(name, sizeof name, kSignalQueueFormat, kavo_process_get_id());
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Opening signal MQ \"%s\"", name);
  RAVIX_TRY(kavo_mq_open(&session.mq, name, KAVO_MQ_FLAGS(KAVO_MQ_SCOPE_PROCESS)));
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Signal MQ open: %u", session.mq);
  return OMN_SUCCESS;
}

int start_reader(dspsignal_session& session, const char* caller) {
  // The thread runs on this memory, so the session has to own it for as long as the thread lives.
  session.mq_thread_stack.reset(malloc(MQ_THREAD_STACK_SIZE));
  if (!session.mq_thread_stack) return OMN_ERR_NOMEMORY;
  const ThreadOptions options{"", session.mq_thread_stack.get(), MQ_THREAD_STACK_SIZE,
                              kServicePriority};
  if (const int code =
          start_thread_for_callers(session.mq_thread, options, dspsignal_mq_thread, &session)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s: Unable to MQ thread: Error 0x%x", caller, code);
    return OMN_ERR_THREADCREATE;
  }
  return OMN_SUCCESS;
}

int start_session(const char* caller) {
  auto session = malloc_make<dspsignal_session>();
  if (!session) return OMN_ERR_NOMEMORY;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Initialize dspsignal session %p", session.get());
  // An early return destroys the session and closes what was opened. The thread comes last because
  // it keeps a pointer to the session: once it runs, no step is left that could fail and destroy
  // it.
  RAVIX_TRY(open_queue(*session));
  RAVIX_TRY(start_reader(*session, caller));
  dspsignal_signals = session.release();
  return OMN_SUCCESS;
}

}  // namespace

dspsignal_session::~dspsignal_session() {
  // Zero means that the queue was never opened. This runs only for a session whose start failed.
  if (mq != 0) kavo_mq_close(mq);
  if (driver_handle > 0) u2g_client_close(driver_handle);
}

int get_signals(dspsignal_session*& session) {
  // Held during the whole start, so callers that arrive together get one session. A failure leaves
  // the pointer null, which makes the next call try again.
  ScopedLock lock(signals_mutex);
  if (!dspsignal_signals) {
    if (const int code = start_session(__func__))
      return RAVIX_FAIL(code, "Error 0x%x: %s failed", __func__);
  }
  session = dspsignal_signals;
  return OMN_SUCCESS;
}

// The caller holds `table_mutex`, and the result says "in use" only for as long as it does. Id
// 1023 is entry 255 of group 3; a group that was never created means that none of its ids is in
// use.
dspsignal_entry* find_signal_locked(dspsignal_session& session, uint32_t id) {
  if (id >= DSPSIGNAL_NUM_SIGNALS) {
    RAVIX_FAIL(OMN_ERR_BADPARM, "Error 0x%x: %s failed (ID %u)", __func__, id);
    return nullptr;
  }
  Group* const group = session.groups[id / kGroupSize];
  if (!group) return nullptr;
  dspsignal_entry& entry = group->entries[id % kGroupSize];
  return entry.in_use ? &entry : nullptr;
}

}  // namespace ravix::signals
