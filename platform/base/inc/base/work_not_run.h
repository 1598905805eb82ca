// The device's load counts the work of its own that did not run, since what it read meanwhile is no
// answer of its files then.
#pragma once

#include <cstdint>

#include "base/principal.h"

namespace ravix {

// Work of `principal` that did not run, for a reason that another process or a caller's module can
// bring about (a pool that a module disabled, no thread to be had, a mark that could not be set).
// Work for the callers is not counted.
void note_work_not_run(Principal principal);
// How many such notes there have been for the device.
[[nodiscard]] uint32_t device_work_not_run();

}  // namespace ravix
