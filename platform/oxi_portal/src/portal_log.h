// The portal's log lines go only to the application processor: the root PD's log is itself reached
// through a driver.
#pragma once

#include "base/log.h"

// Dump readers know the ring's records by a fixed source name and line.
#define PORTAL_LOG(level, source, line, ...) \
  (RAVIX_RING_AT(source, line, __VA_ARGS__), RAVIX_LOG(level, __VA_ARGS__))

// A failure that shows under either of the two runtime levels.
#define PORTAL_LOG_FAILURE(source, line, ...)                       \
  (PORTAL_LOG(::ravix::kLogForwardHigh, source, line, __VA_ARGS__), \
   RAVIX_LOG(::ravix::kLogForwardError, __VA_ARGS__))
