// The start-up list: the platform libraries that the shell's entry starts and stops.
#pragma once

namespace ravix {

// Starts the list in order, up to the first failure. Call pl_deinit whatever the result.
[[nodiscard]] int pl_init();
// Releases the list in reverse.
void pl_deinit();

// Whether the whole list has started and has not been stopped since.
[[nodiscard]] bool check_pl_init_state();

}  // namespace ravix
