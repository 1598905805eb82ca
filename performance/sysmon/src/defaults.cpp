// Definitions that a component with better ones may replace.
#include "ZAL/timer.h"
#include "base/clock.h"
#include "sysmon/sysmon.h"

namespace ravix {

extern "C" [[gnu::weak]] uint64_t ZAL_perf_get_xtimer_count() {
  return kavo_sysclock_get_hw_ticks();
}
extern "C" [[gnu::weak]] uint64_t ZAL_perf_get_time_us() { return now_us(); }

[[gnu::weak]] int rtq_timeline_record(uint32_t, uint32_t, void*) { return OMN_SUCCESS; }

}  // namespace ravix
