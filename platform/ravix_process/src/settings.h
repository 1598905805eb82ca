// Applying what the root PD and the mode word say about the process, before it serves calls.
#pragma once

#include "uprocess.h"

namespace ravix {

// The name under which the steps of the main loop log.
inline constexpr char kMainLoop[] = "ravix_uprocess_dispatchu";

// Nothing here stops the process: what cannot be read or applied is logged, and keeps its default.
void apply_process_settings(uprocess& proc);

// Starts the event timeline if one is wanted; and frees it, once no thread serves calls any more.
void start_timeline(uprocess& proc);
void free_timeline(uprocess& proc);

}  // namespace ravix
