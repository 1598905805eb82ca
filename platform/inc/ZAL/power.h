// Votes for clock and bus performance. The root PD weighs the votes of the whole system.
//
// A vote belongs to the calling module and a context: any non-NULL value of the module's choosing.
// It stands until the module votes again with that context, destroys it, or is unloaded.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// Request types. Any other goes to the root PD as it is.
#define ZAL_POWER_MIPS_BW 1
#define ZAL_POWER_WFU 2        // accepted, without effect
#define ZAL_POWER_LINELOCK 4   // refused
#define ZAL_POWER_LINELOCK2 6  // refused
#define ZAL_POWER_DCVS_V2 7
#define ZAL_POWER_DCVS_V2_UPDATE 10
#define ZAL_POWER_DCVS_V3 12
#define ZAL_POWER_TFU 13
#define ZAL_POWER_DEADLINE_DCVS 16  // for the system monitor

#define ZAL_POWER_LINELOCK_REFUSED (-3)

// Voltage corners, slowest first.
#define ZAL_DCVS_VCORNER_SVS2 1
#define ZAL_DCVS_VCORNER_DEFAULT 4
#define ZAL_DCVS_VCORNER_MAX 0xff

// What a ZAL_POWER_DCVS_V2_UPDATE request changes.
#define ZAL_DCVS_UPDATE_POLICY 1
#define ZAL_DCVS_UPDATE_LATENCY 2

typedef struct ZAL_power_mips_bw {
  uint8_t reserved[26];
  uint8_t set_latency;
  uint32_t latency;
} ZAL_power_mips_bw;

typedef struct ZAL_power_unit {
  uint8_t power_up;
} ZAL_power_unit;

typedef struct ZAL_power_dcvs_v2 {
  uint8_t dcvs_enable;
  uint8_t dcvs_option;
  uint8_t set_latency;
  uint32_t latency;
  uint8_t set_dcvs_params;
  uint8_t reserved[3];
  uint8_t target_corner;
} ZAL_power_dcvs_v2;

typedef struct ZAL_power_dcvs_v2_update {
  uint8_t update_param;  // ZAL_DCVS_UPDATE_*
  union {
    struct {
      uint8_t dcvs_enable;
      uint8_t dcvs_option;
    } policy;
    struct {
      uint8_t set_latency;
      uint32_t latency;
    } latency;
  };
} ZAL_power_dcvs_v2_update;

// One clock of a DCVS v3 request. The setters of ZAL/dcvs.h fill it.
typedef struct ZAL_power_clock {
  uint8_t enable;
  uint8_t reserved0[7];
  uint16_t target_corner;
  uint16_t min_corner;
  uint32_t perf_mode;
  uint16_t reserved1;
  uint16_t max_corner;
} ZAL_power_clock;

typedef struct ZAL_power_dcvs_v3 {
  uint8_t set_dcvs_enable;
  uint8_t dcvs_enable;
  uint8_t dcvs_option;
  uint8_t set_latency;
  uint32_t latency;
  ZAL_power_clock core;
  ZAL_power_clock bus;
  ZAL_power_clock engine;
  uint8_t tfu_perf_mode;
  uint8_t engine_perf_mode;
} ZAL_power_dcvs_v3;

// Clear the whole request before filling it.
typedef struct ZAL_power_set_req {
  uint8_t type;
  uint8_t reserved[7];
  union {
    uint8_t payload[112];
    ZAL_power_mips_bw mips_bw;
    ZAL_power_unit wfu;
    ZAL_power_unit tfu;
    ZAL_power_dcvs_v2 dcvs_v2;
    ZAL_power_dcvs_v2_update dcvs_v2_update;
    ZAL_power_dcvs_v3 dcvs_v3;
  };
} ZAL_power_set_req;

ZAL_STATIC_ASSERT(sizeof(ZAL_power_set_req) == 120 && offsetof(ZAL_power_set_req, payload) == 8);
ZAL_STATIC_ASSERT(offsetof(ZAL_power_set_req, mips_bw.set_latency) == 34);
ZAL_STATIC_ASSERT(offsetof(ZAL_power_set_req, dcvs_v2.target_corner) == 20);
ZAL_STATIC_ASSERT(offsetof(ZAL_power_set_req, dcvs_v2_update.latency.latency) == 16);
ZAL_STATIC_ASSERT(offsetof(ZAL_power_set_req, dcvs_v3.core.perf_mode) == 28);
ZAL_STATIC_ASSERT(offsetof(ZAL_power_set_req, dcvs_v3.bus.max_corner) == 54);

typedef struct ZAL_power_state {
  uint32_t votes;   // how many stand
  uint32_t corner;  // the highest that a DCVS v2 vote asks for
  uint32_t max_core_mhz;
  uint32_t max_bus_mhz;
} ZAL_power_state;
ZAL_STATIC_ASSERT(sizeof(ZAL_power_state) == 16);

// The first vote of any module replaces the votes that the PD placed for itself.
int ZAL_power_set(void* context, ZAL_power_set_req* request);
// The state of the whole system; the context is ignored.
int ZAL_power_get(void* context, ZAL_power_state* response);
int ZAL_power_destroy_client(void* context);
int ZAL_power_get_max_speed(uint32_t* core_mhz, uint32_t* bus_mhz);

// Ways of voting that a user PD does not offer: each answers OMN_ERR_BADREQUEST.
int ZAL_power_request(int clock, int bus, int latency);
int ZAL_WFU_power_request(void);
int zint_power_boost_on(void);
int zint_power_boost_off(void);

ZAL_END_DECLS
