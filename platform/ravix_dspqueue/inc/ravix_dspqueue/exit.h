// What the process's end asks of the packet queues.
#pragma once

namespace ravix {

// Ends the application's wait for news, now and for good: a thread that waits for it on the
// application's behalf would otherwise hold the exit until the application cancels the wait, which
// it may never do.
void dspqueue_end_waits_for_news();

}  // namespace ravix
