// Switches for what the root PD is told about modules.
#pragma once

namespace ravix {

inline constexpr int kAdaptiveQosNone = -1;    // no notifications at all
inline constexpr int kAdaptiveQosModules = 0;  // modules opened and closed
inline constexpr int kAdaptiveQosMethods = 1;  // and the start and end of each method

void ZAL_proc_adaptive_qos(int value);

// With `enable`, objects that the runtime linker loads and unloads.
void ravix_set_debug_params(bool enable);

}  // namespace ravix
