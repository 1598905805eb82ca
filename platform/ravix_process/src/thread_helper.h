// The helper that creates threads, as one long job on the worker pool.
//
// Creation may have to borrow memory, and the calls that lend it pass through the message loops: so
// a message loop must never wait for it.
#pragma once

#include "uthread.h"

namespace ravix {

// OMN_ERR_NOTREADY when it has been started already.
[[nodiscard]] int ravix_uthread_helper_init();
// Never waits. OMN_ERR_TIMEOUT when the queue is full or the helper has ended. A creation that
// fails later fails the caller's invocation.
[[nodiscard]] int ravix_uthread_helper_post(uprocess& proc, const Caller& caller);
// Asks the helper to end once its queue is empty.
void ravix_uthread_helper_stop();
// Also waits for that. Does nothing when the helper was not started.
void ravix_uthread_helper_deinit();

}  // namespace ravix
