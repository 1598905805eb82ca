// Running the process, and the ways in which it ends.
#pragma once

#include <cstdint>

namespace ravix {

// The main loop. Serves calls on the start-up thread until the process exits, and returns 0 then;
// otherwise the code of the step that failed.
[[nodiscard]] int ravix_uprocess_dispatchu();

// The ordered exit: fails further calls, and makes every thread leave its loop.
int zint_current_process_exit();

// Mark the process as exiting and tell the driver that it crashed, or that it exits.
int ravix_uprocess_exception();
int ravix_uprocess_exit();
// After a failed start no listener will come: fails the reverse calls of the libraries' threads.
void abandon_start();

// The PD's process id in Kavo.
int zint_current_process_getASID(uint32_t* id);

}  // namespace ravix
