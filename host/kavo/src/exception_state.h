// The hand-over of an exception from the thread that has it to the PD's handler.
#pragma once

#include "kavo/exception.h"

namespace ravix::kavo_host {

// Stops the calling thread and wakes the handler. Takes no lock and allocates nothing. It returns
// only when no handler deals with the exception, having said so on standard error: the caller then
// ends the process. `what` completes the line.
void hand_to_handler(const kavo_exception_info_t& info, const char* what);

// Whether another thread is dealing with an exception, and so will end the PD in its own way.
[[nodiscard]] bool handler_is_busy();

}  // namespace ravix::kavo_host
