// Checks that have no message of their own.
#pragma once

#include "base/error.h"

// Unless `condition` holds, logs its text and returns `code` from the enclosing function.
#define QUEUE_CHECK(condition, code)                                         \
  do {                                                                       \
    if (!(condition)) return RAVIX_FAIL(code, ":error: %d: %s", #condition); \
  } while (false)

namespace ravix::queues {

// A full or empty ring is an answer, not an error.
[[nodiscard]] constexpr bool is_error(int code) {
  return code != OMN_SUCCESS && code != OMN_ERR_WOULDBLOCK;
}

// Reports the verdict of a ring, which does not log.
[[nodiscard]] inline int from_ring(int code) {
  return is_error(code) ? RAVIX_FAIL(code, ":error: %d: %s", "the ring is intact") : code;
}

}  // namespace ravix::queues
