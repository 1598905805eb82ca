// A sleep that the root PD times, and the wait for the application's default listener.
#include "ZAL/device.h"
#include "ZAL/timer.h"
#include "connection.h"
#include "listener/default_listener.h"

namespace ravix {

extern "C" {

int ZAL_timer_sleep(uint64_t microseconds) {
  return root_pd::invoke(PlatformMethod::Sleep, static_cast<uint32_t>(microseconds));
}

int ZAL_rfs_wait() { return ravix_uprocess_group_wait(); }

}  // extern "C"

}  // namespace ravix
