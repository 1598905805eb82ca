// Lets an image do without the toolchain's formatter. This one's link does not bind them.
#include <algorithm>
#include <cstdarg>

#include "ZAL/std.h"
#include "kavo/system.h"

extern "C" int __wrap_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  return std_vsnprintf(buffer, static_cast<int>(std::min<size_t>(size, INT32_MAX)), format, args);
}

extern "C" int __wrap_printf(const char* format, ...) {
  constexpr int kLineSize = 256;
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  std_vsnprintf(line, kLineSize, format, args);
  va_end(args);
  return kavo_printf("%s", line);
}
