// Opening and closing the transport drivers.
#pragma once

#include "ravix_process/drivers.h"

namespace ravix {

// Opens both. After a failure the first may be open.
[[nodiscard]] int ravix_uprocess_open_rtq();

// Each does nothing when its driver is not open.
void close_thread_queue();
void close_kernel_memory();

}  // namespace ravix
