// Log forwarding: the sink that sends the PD's log lines to the application processor.
#pragma once

namespace ravix {

// Sends what is still queued, and stops forwarding. It may be repeated, also by two threads at
// once.
int zintmsgd_zint_deinit();

}  // namespace ravix
