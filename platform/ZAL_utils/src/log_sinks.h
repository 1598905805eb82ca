// Handing a finished line to the sinks.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "thread_ids.h"

namespace ravix::logging {

struct Line {
  uint32_t level;  // with its routing bits
  const char* file;
  int number;
  const char* text;
  const char* format;
  ThreadIds ids;
};

void deliver(const Line& line, va_list args);
void remove_all_sinks();

}  // namespace ravix::logging
