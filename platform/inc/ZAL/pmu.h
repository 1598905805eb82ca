// Performance counters and the user trace. All PDs share eight counters, so give them back.
//
// Call these from one thread at a time.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

#define ZAL_PMU_GROUP_SIZE 4
#define ZAL_PMU_FAILED (-1)
#define ZAL_PMU_REFUSED (-4)          // the system monitor has no room for the group
#define ZAL_PMU_NO_VALUE 0xdeaddeadu  // read where there is no counter

typedef struct ZAL_pmu_group {
  int32_t context_id;  // set by the registration
  uint32_t count;      // 1 to ZAL_PMU_GROUP_SIZE
  uint16_t events[ZAL_PMU_GROUP_SIZE];
  uint32_t values[ZAL_PMU_GROUP_SIZE];  // set by each read
} ZAL_pmu_group;

int __ZAL_register_pmu_group(ZAL_pmu_group* group);
int __ZAL_deregister_pmu_group(int context_id);
int __ZAL_read_pmu_group(ZAL_pmu_group* group);

// Registrations of one event are counted, and share one counter.
int __ZAL_register_pmu_event(uint16_t event);
int __ZAL_deregister_pmu_event(uint16_t event);
uint32_t __ZAL_read_pmu_event(uint16_t event);

int __ZAL_user_etm_enable(void);
int __ZAL_user_etm_disable(void);

ZAL_END_DECLS
