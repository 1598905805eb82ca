#include "slot.h"

#include "base/error.h"
#include "base/scope_exit.h"
#include "history.h"
#include "listener/exit.h"
#include "listener/listener.h"
#include "ravix_process/drivers.h"
#include "ravix_process/process.h"

namespace ravix::listener {

constinit std::atomic<listener_state> state = listener_state::NotStarted;
constinit Mutex state_mutex;

namespace {

// A caller's turn: held from publishing a request until it is taken back.
constinit Mutex listener_mut;

constinit listener_request* slot = nullptr;
constinit bool handed_out = false;

// Counts published requests and wake-ups for the exit. A request may end before it is fetched, so a
// count promises nothing.
constinit kavo_sem_t listener_semaphore{};

bool transport_is_up() { return thread_queue().invoke(ThreadQueue::Listener) == OMN_SUCCESS; }
bool can_listen() { return !process_marked_exiting() && transport_is_up(); }

listener_request* pending_request() { return slot && !slot->done ? slot : nullptr; }

// The exit is marked before it looks into the slot, so it either refuses a request or finds it.
bool publish(listener_request& request) {
  ScopedLock lock(state_mutex);
  if (process_marked_exiting()) return false;
  slot = &request;
  handed_out = false;
  return true;
}

void unpublish() {
  ScopedLock lock(state_mutex);
  // Only the exit cancels a wait, and it may do so before it comes to complete the request.
  if (!slot->done) slot->result = OMN_ERR_EXITING;
  slot = nullptr;
}

void take_turn(TurnWatch watch) {
  if (listener_mut.try_lock()) return;
  if (watch) watch(true);
  listener_mut.lock();
  if (watch) watch(false);
}

bool hand_over(listener_request& request, TurnWatch watch) {
  take_turn(watch);
  const ScopeExit turn([] { listener_mut.unlock(); });
  if (!publish(request)) return false;
  kavo_sem_up(&listener_semaphore);
  kavo_futex_wait_cancellable(&request.done, 0);
  unpublish();
  return true;
}

int wait_for_wake_up() {
  ScopedUnlock unlocked(state_mutex);
  if (can_listen()) {
    kavo_sem_down(&listener_semaphore);
    if (can_listen()) return OMN_SUCCESS;
    // The exit wakes one listener thread, and each wakes the next.
    kavo_sem_up(&listener_semaphore);
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "nErr: 0x%x returned for %s", OMN_ERR_EXITING,
            "ravix_listener_read_request");
  return fail(OMN_ERR_EXITING);
}

}  // namespace

int ravix_listener_update_request(listener_request& request, TurnWatch watch) {
  if (transport_is_up() && hand_over(request, watch)) return OMN_SUCCESS;
  RAVIX_LOG(ZAL_LOG_ERROR, "%s failed with nErr: 0x%x", __func__, OMN_ERR_EXITING);
  return fail(OMN_ERR_EXITING);
}

int ravix_listener_read_request(listener_request*& request) {
  do {
    RAVIX_TRY(wait_for_wake_up());
  } while (!pending_request() || handed_out);
  handed_out = true;
  request = slot;
  record_hand_out(*request);
  return OMN_SUCCESS;
}

int get_listener_caller_thread(listener_request*& request) {
  if (!process_exists()) return RAVIX_FAIL(OMN_ERR_NOPROCESS, "Error 0x%x: %s failed", __func__);
  request = pending_request();
  return OMN_SUCCESS;
}

bool request_was_handed_out() { return handed_out; }

void wake_caller(listener_request& request) {
  std::atomic_ref(request.done).store(1, std::memory_order_release);
  kavo_futex_wake(&request.done, 1);
}

}  // namespace ravix::listener

namespace ravix {

bool listener_held_by_caller() {
  return listener::listener_mut.held_by_caller() || listener::state_mutex.held_by_caller();
}

void listener_wake() { kavo_sem_up(&listener::listener_semaphore); }

bool listener_abandon_request() {
  ScopedLock lock(listener::state_mutex);
  listener::listener_request* request = listener::pending_request();
  if (!request) return false;
  request->result = OMN_ERR_EXITING;
  listener::wake_caller(*request);
  return true;
}

}  // namespace ravix
