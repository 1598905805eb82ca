// The slot through which a caller hands its request to a listener thread.
//
// A request points into its caller's memory. The caller needs the state mutex to take it back, so
// whoever finds it in the slot may use it, and its buffers, for as long as it holds that mutex.
#pragma once

#include <atomic>

#include "base/lock.h"
#include "listener/listener.h"
#include "request.h"

namespace ravix::listener {

enum class listener_state : uint32_t { NotStarted, Ready, Closed };

extern constinit std::atomic<listener_state> state;

// Guards the slot, the request in it and the history. It is taken inside `listener_mut`.
extern constinit Mutex state_mutex;

// Publishes a request and waits until it is completed or the wait is cancelled. `watch` may be
// null.
[[nodiscard]] int ravix_listener_update_request(listener_request& request, TurnWatch watch);

// The following four need the state mutex.

// Waits, without the mutex, for a request that no other listener thread has been given.
[[nodiscard]] int ravix_listener_read_request(listener_request*& request);
// The request that waits for its answer, or null. OMN_ERR_NOPROCESS without a process.
[[nodiscard]] int get_listener_caller_thread(listener_request*& request);
// Whether a listener thread has been given that request. Until then, no answer can be meant for it.
[[nodiscard]] bool request_was_handed_out();
// Lets the caller go on, with the result that the request now holds.
void wake_caller(listener_request& request);

}  // namespace ravix::listener
