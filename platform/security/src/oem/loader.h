// The platform library "oemconfig": loads the device maker's configuration while the PD starts.
#pragma once

namespace ravix {

inline constexpr char kOemConfigModule[] = "oemconfig.so";

// Waits until the configuration is in force, or the device's files leave it out. When its last
// load ended without an answer, this loads it again first, and fails with OMN_ERR_NOTREADY when
// that one ends so too. The process's exit fails it as well. One caller at a time.
[[nodiscard]] int oemconfig_load();

}  // namespace ravix
