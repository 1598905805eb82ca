// The system monitor's client, as far as modules do not see it.
#pragma once

#include <cstdint>

#include "ZAL/dcvs.h"
#include "ZAL/pmu.h"

namespace ravix {

// Deadline-driven DCVS is not offered here: both accept the call and do nothing.
int sysmon_deadline_driven_dcvs_request(void* internal_context, void* context, const void* payload);
int sysmon_deadline_driven_dcvs_context_destroy(void* internal_context, void* context);

// What sysmon_dcvs_config does for each type.
int sysmon_check_api_support(ZAL_dcvs_params* params);
int sysmon_set_dcvs_exp_vcorners(ZAL_power_set_req* request, const ZAL_dcvs_params* params);
int sysmon_set_tfu_exp_perf_mode(ZAL_power_set_req* request, uint32_t mode);
int sysmon_set_ceng_exp_perf_mode(ZAL_power_set_req* request, uint32_t mode);

// The transport's own timeline. By default there is none, and this does nothing.
int rtq_timeline_record(uint32_t event, uint32_t value, void* timeline);

}  // namespace ravix
