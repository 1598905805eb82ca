// How cross-processor signals travel: as messages of a queue that the signal driver provides.
#pragma once

#include <cstdint>

namespace ravix {

inline constexpr char OXI_DSPSIGNAL_NAME[] = "/dev/ravix-dspsignal";
// With the process id. The queue exists once the driver is open.
inline constexpr char kSignalQueueFormat[] = "sigs%x";

inline constexpr uint32_t DSPSIGNAL_NUM_SIGNALS = 1024;

// In both directions.
struct dspsignal_msg {
  uint32_t id;
};
static_assert(sizeof(dspsignal_msg) == 4);

}  // namespace ravix
