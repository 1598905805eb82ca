// An exception handler that never starts.
#include "platform_libs/libraries.h"
#include "ravix_debug/exception.h"
#include "ravix_debug/state_log.h"

namespace ravix {

RAVIX_PLATFORM_LIBRARY(ravix_exception, nullptr, nullptr)

void ravix_update_exception_info(const char*, kavo_thread_t) {}
int ravix_debug_user_state_log() { return 0; }

}  // namespace ravix
