// The input of the invocation target: Settings, and then any number of messages. Each of those is a
// Delivery, the contents of shared memory with their length, and the working copy with its length.
#pragma once

#include "target.h"
#include "wire/invocation.h"

namespace ravix::fuzz {

// Any handle above the fixed ones reaches the target's own module.
inline constexpr uint32_t kModuleHandle = 0x100;

struct Settings {
  uint32_t mode;  // of the process
  uint32_t qos_latency : 8;
  uint32_t poll : 1;
  uint32_t unused : 23;
};

struct Delivery {
  invoke_msg header;
  uint16_t area_size;
  uint16_t static_ranges_allotted;
  int16_t static_ranges_used;
  uint16_t by_shell : 1;  // the driver maps nothing, and there is no working copy
  uint16_t unused : 15;
};

std::vector<Bytes> invocation_seeds();

}  // namespace ravix::fuzz
