// A text buffer that the runtime linker appends its list of modules to, and the root PD then reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp_ptr.h"

namespace ravix {

struct ProcessStateLog {
  dsp_ptr<char> buffer;
  uint32_t reserved[3];
  int32_t capacity;
  int32_t used;
};
static_assert(sizeof(ProcessStateLog) == 24 && offsetof(ProcessStateLog, capacity) == 16);

}  // namespace ravix
