// The crash report and its summary, for the root PD.
#pragma once

#include "kavo/exception.h"

namespace ravix::crash {

// Asks the root PD for what the report says about the process, while all is still well.
void learn_process_identity();

// Builds both in static buffers and sends them. The stopped thread may hold any lock, so this
// allocates nothing and waits for a lock that another thread holds only a moment.
void pd_dump_crash_signature(const kavo_exception_info_t& exception);

}  // namespace ravix::crash
