// Log forwarding: the sink that sends the PD's log lines to the application processor.
//
// The application chooses the way. The slot queue sends each line as a record, in a reverse call,
// and makes a thread wait when it logs faster than that, but only for such a call of its own: a
// line that would wait behind another thread's reverse call, whose answer may need the very thread
// that logs, is dropped and counted. The ring is text in shared memory: nobody waits, and unread
// text is overwritten. While the ring is on, it gets all the lines.
#pragma once

#include <cstdint>

namespace ravix {

// Sends what is still queued, and stops forwarding. It may be repeated, also by two threads at
// once.
int zintmsgd_zint_deinit();

// The process is about to end: from now on no line waits for a slot, so that nothing of the exit
// waits on the log.
void zintmsgd_exit_begins();

// For the crash handler, before its first log line: the faulting thread may hold any lock, so from
// now on a line is dropped rather than waited with.
void zintmsgd_enter_crash();
// The handler's form of zintmsgd_zint_deinit. It frees nothing and waits only briefly.
void zintmsgd_zint_deinit_after_crash();

// The levels that the ring forwards, a bit for each. It fails unless there is such a level.
[[nodiscard]] int zintmsgd_get_filter(uint32_t* filter);

}  // namespace ravix
