// The message loop's performance counters.
#pragma once

#include "perf/perf.h"

namespace ravix {

inline constinit PerfHandle perf_dispatch = nullptr;
inline constinit PerfHandle perf_getmsg = nullptr;

}  // namespace ravix
