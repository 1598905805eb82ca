// The fixed module handles, under which the built-in interfaces answer without being opened.
#pragma once

#include <cstdint>

namespace ravix {

inline constexpr uint32_t kRemotectlHandle = 0;
inline constexpr uint32_t kProcessGroupHandle = 1;
inline constexpr uint32_t kListenerHandle = 3;
inline constexpr uint32_t kCurrentProcess1Handle = 4;
inline constexpr uint32_t kZintmsgd1Handle = 5;
inline constexpr uint32_t kPerfHandle = 6;
inline constexpr uint32_t kListener1Handle = 7;
inline constexpr uint32_t kRemotectl1Handle = 8;
inline constexpr uint32_t kPerf1Handle = 9;

// The handles of opened modules lie above this one.
inline constexpr uint32_t kLastFixedHandle = 10;

[[nodiscard]] constexpr bool is_listener_handle(uint32_t handle) {
  return handle == kListenerHandle || handle == kListener1Handle;
}

// The one fixed handle in the reverse direction.
inline constexpr uint32_t kAppsRemotectlHandle = 0;

}  // namespace ravix
