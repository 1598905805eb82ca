// Waits that end when the PD exits.
#pragma once

#include <chrono>

namespace ravix::kavo_host {

// Sleeps for `period`, or less once the PD is exiting. False when it is.
bool sleep_unless_exiting(std::chrono::milliseconds period);

}  // namespace ravix::kavo_host
