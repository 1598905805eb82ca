// The thread that calls a module's packet callback whenever requests have arrived.
#pragma once

#include "queue.h"

namespace ravix::queues {

// It runs at the caller's priority and works for whom the caller works, until the queue's signals
// are closed.
[[nodiscard]] int start_callback_thread(dspqueue& queue, const char* caller);
// Waits for it, if there is one. Returns Kavo's code.
[[nodiscard]] int join_callback_thread(dspqueue& queue);

}  // namespace ravix::queues
