// The process's list of threads: telling them to leave, and collecting those that have.
#pragma once

#include "uthread.h"

namespace ravix {

// Both expect the process mutex held. The second also wakes the thread from its wait for a message.
void mark_exit_locked(uthread& thread);
void ravix_thread_exit_locked(uthread& thread);

// Marks the process as exiting, and tells every thread but the start-up thread to leave.
void current_process_threads_exit(uprocess& proc);

// Destroys the other threads that were told to leave, unless `self` serves a listener. Takes no
// lock while there are none.
void ravix_threads_cleanup_dead(uprocess& proc, const uthread& self);
// Stops the creation of threads, then destroys them all. Only for the start-up thread.
void ravix_uprocess_destroy_threads(uprocess& proc);

// The calling thread's record. OMN_ERR_NOTHREAD when it has none.
[[nodiscard]] int ravix_process_get_current_thread(uprocess* proc, uthread** thread);

}  // namespace ravix
