// The shell's log calls. Levels are the ZAL_LOG_* words; formats are checked at compile time.
#pragma once

#include "ZAL/debug.h"
#include "base/format_check.h"

#define RAVIX_LOG(level, ...) RAVIX_LOG_AT(level, __FILE__, __LINE__, __VA_ARGS__)

// For the few lines that tools recognise by a fixed source name and line.
#define RAVIX_LOG_AT(level, file, line, ...) \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), ZAL_LOG_AT(level, file, line, __VA_ARGS__))

// Appends a record to the debug log ring, whatever the runtime mask says.
#define RAVIX_RING(...) RAVIX_RING_AT(__FILE__, __LINE__, __VA_ARGS__)
#define RAVIX_RING_AT(file, line, ...) \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), ::ravix::gdbgbuf_write(file, line, __VA_ARGS__))

// Writes the ring record and then logs the same line. The arguments are evaluated once.
#define RAVIX_RING_LOG(level, ...) RAVIX_RING_LOG_AT(level, __FILE__, __LINE__, __VA_ARGS__)
#define RAVIX_RING_LOG_AT(level, file, line, ...) \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), ::ravix::ring_and_log(level, file, line, __VA_ARGS__))

namespace ravix {

// Runtime levels for code that the root PD's log itself depends on.
inline constexpr uint32_t kLogForwardHigh = ZAL_LOG_RUNTIME_HIGH | ZAL_LOG_FORWARD_ONLY;
inline constexpr uint32_t kLogForwardError = ZAL_LOG_RUNTIME_ERROR | ZAL_LOG_FORWARD_ONLY;

// Appends "source:line:microseconds message\n" to the ring, where source is the file's name without
// its directory. It takes no lock and allocates nothing, so any path may call it.
void gdbgbuf_write(const char* file, int line, const char* format, ...);

template <typename... Args>
void ring_and_log(uint32_t level, const char* file, int line, const char* format, Args... args) {
  gdbgbuf_write(file, line, format, args...);
  ZAL_LOG_AT(level, file, line, format, args...);
}

}  // namespace ravix
