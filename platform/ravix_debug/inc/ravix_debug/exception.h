// The exception handler, which turns a thread's fault into a crash report.
#pragma once

#include "kavo/types.h"

namespace ravix {

// Gives the report its reason. Call it just before `thread` raises an exception on purpose.
void ravix_update_exception_info(const char* message, kavo_thread_t thread);

}  // namespace ravix
