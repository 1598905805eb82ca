// Time, processor cycles and sleep.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// The system timer counts at 19.2 MHz.
uint64_t ZAL_perf_get_xtimer_count(void);
uint64_t ZAL_perf_xtimer_count_to_us(uint64_t ticks);
uint64_t ZAL_perf_get_time_us(void);
uint64_t ZAL_perf_get_pcycles(void);

// Only the low 32 bits of the duration count.
int ZAL_timer_sleep(uint64_t microseconds);

ZAL_END_DECLS
