// One reverse invocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp_ptr.h"
#include "remote.h"

namespace ravix::listener {

// The root PD is sent this record as it is.
struct listener_request {
  uint32_t reserved[2];
  uint32_t caller_thread;
  uint32_t caller_priority;
  int32_t result;
  uint32_t handle;
  uint32_t sc;
  uint32_t ctx;              // what the application echoes with its answer
  dsp_ptr<remote_arg> args;  // the caller's own, valid while it waits
  uint32_t done;             // the futex word on which the caller waits
  uint32_t seq;
  uint32_t refs;  // only ever the caller's: others hold the state mutex instead
};
static_assert(sizeof(listener_request) == 48 && offsetof(listener_request, result) == 16 &&
              offsetof(listener_request, args) == 32 && offsetof(listener_request, refs) == 44);

}  // namespace ravix::listener
