// The system monitor's drivers, which share out the performance counters and switch the trace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ZAL/pmu.h"

namespace ravix {

inline constexpr char kPmuDriverName[] = "/sysmon/pmu";
inline constexpr char kEtmDriverName[] = "/sysmon/etm";

enum class PmuMethod : uint32_t {
  Register = 0x101,    // PmuGroupRecord, out context id
  Deregister = 0x102,  // context id
};

enum class EtmMethod : uint32_t { Enable = 0x101, Disable = 0x102 };

inline constexpr uint32_t kPmuCounters = 8;
inline constexpr uint32_t kPmuContexts = 16;

struct PmuGroupRecord {
  std::array<uint16_t, ZAL_PMU_GROUP_SIZE> events;
  std::array<uint8_t, ZAL_PMU_GROUP_SIZE> counters;  // filled by the driver
  uint32_t count;
};
static_assert(sizeof(PmuGroupRecord) == 16 && offsetof(PmuGroupRecord, counters) == 8);

}  // namespace ravix
