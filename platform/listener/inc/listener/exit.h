// The listener's part in the end of the process, or of a listener thread.
#pragma once

namespace ravix {

// Makes the waiting listener threads look at the process again. Call it once that is exiting.
void listener_wake();
// Completes the pending request with OMN_ERR_EXITING. Returns whether there was one.
bool listener_abandon_request();

}  // namespace ravix
