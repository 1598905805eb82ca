// The shell's entry.
#pragma once

namespace ravix {

// Starts the PD, serves calls until the application processor ends it, and exits the PD with status
// 0. Call it on the start-up thread.
int main();

}  // namespace ravix
