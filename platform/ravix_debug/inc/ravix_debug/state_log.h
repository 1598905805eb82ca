// The process-state log: the list of loaded objects, for process dumps.
#pragma once

namespace ravix {

// Writes the list and hands it to the root PD.
int ravix_debug_user_state_log();

}  // namespace ravix
