// The platform library "oemconfig": loads the device maker's configuration while the PD starts.
#pragma once

namespace ravix {

inline constexpr char kOemConfigModule[] = "oemconfig.so";

// Waits until the configuration is in, or known to be absent. Only the process's exit fails it.
[[nodiscard]] int oemconfig_load();

}  // namespace ravix
