// Setters for the extended fields of a ZAL_POWER_DCVS_V3 request.
#pragma once

#include "ZAL/power.h"

ZAL_BEGIN_DECLS

#define ZAL_DCVS_CONFIG_VERSION 1  // fills `version`; needs no request
#define ZAL_DCVS_CONFIG_CORNERS 2
#define ZAL_DCVS_CONFIG_TFU_MODE 6
#define ZAL_DCVS_CONFIG_ENGINE_MODE 7

#define ZAL_DCVS_API_VERSION 9
#define ZAL_DCVS_MIN_EXPANDED_CORNER 0x100

// Each corner is 0, or at least ZAL_DCVS_MIN_EXPANDED_CORNER.
typedef struct ZAL_dcvs_corners {
  uint32_t enable;
  uint32_t target;
  uint32_t min;
  uint32_t max;
} ZAL_dcvs_corners;

typedef struct ZAL_dcvs_params {
  uint32_t valid;  // must not be 0
  uint32_t reserved;
  union {
    uint64_t version;
    struct {
      ZAL_dcvs_corners core;
      ZAL_dcvs_corners bus;
      ZAL_dcvs_corners engine;
    } corners;
    uint32_t perf_mode;  // at most 255
  };
} ZAL_dcvs_params;

typedef struct ZAL_dcvs_config {
  uint8_t type;  // ZAL_DCVS_CONFIG_*
  uint8_t reserved[7];
  ZAL_dcvs_params params;
} ZAL_dcvs_config;
ZAL_STATIC_ASSERT(sizeof(ZAL_dcvs_config) == 64 && offsetof(ZAL_dcvs_config, params.version) == 16);

int sysmon_set_dcvs_v3_core_perf_mode(ZAL_power_set_req* request, uint32_t mode);
int sysmon_set_dcvs_v3_bus_perf_mode(ZAL_power_set_req* request, uint32_t mode);
int sysmon_dcvs_config(ZAL_power_set_req* request, ZAL_dcvs_config* config);

ZAL_END_DECLS
