// Time-stamped runtime lines for paths that are too hot to read the clock when nobody listens.
#pragma once

#include <cstdint>

#include "base/log.h"
#include "kavo/system.h"

// Logs "<function>: <ticks>: <message>". The arguments are evaluated only if the level is on.
#define RAVIX_TRACE(...) RAVIX_TRACE_AS(__func__, __VA_ARGS__)
#define RAVIX_TRACE_AS(function, format, ...)                             \
  do {                                                                    \
    if (::ravix::logging::is_level_enabled(ZAL_LOG_RUNTIME_MEDIUM))       \
      RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "%s: %llu: " format, function,    \
                kavo_sysclock_get_hw_ticks() __VA_OPT__(, ) __VA_ARGS__); \
  } while (false)

namespace ravix::logging {

// Whether the runtime mask lets a runtime level pass.
[[nodiscard]] bool is_level_enabled(uint32_t level);

}  // namespace ravix::logging
