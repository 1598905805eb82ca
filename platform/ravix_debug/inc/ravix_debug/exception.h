// The exception handler, which turns a thread's fault into a crash report and ends the PD.
#pragma once

#include "kavo/types.h"

namespace ravix {

// Gives the report its reason. Call it on `thread` just before it raises an exception on purpose,
// with nothing between that could wait: once one thread has left its message, any other that calls
// this parks for good, as the handler would park it after the first exception.
void ravix_update_exception_info(const char* message, kavo_thread_t thread);

// Starts the handler's thread, unless it runs. This is the init of the library "ravix_exception".
[[nodiscard]] int exception_handler_start();
// Ends that thread, if it runs. Like any exception, this leaves the process marked as exiting.
[[nodiscard]] int exception_handler_stop();

}  // namespace ravix
