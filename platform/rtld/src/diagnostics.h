// The linker's log lines, and the error text that dlerror shows.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/log.h"
#include "base/principal.h"

// The source that a file's lines name: the file, unless the build gives it the name by which its
// part of the linker is known in the log.
#ifndef RTLD_LOG_SOURCE
#define RTLD_LOG_SOURCE __FILE__
#endif

#define RTLD_LOG(level, ...)        \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), \
   ::ravix::rtld_log(level, RTLD_LOG_SOURCE, __LINE__, __VA_ARGS__))
#define RTLD_TRACE(...) RTLD_LOG(ZAL_LOG_RUNTIME_HIGH, __VA_ARGS__)
// For what happens once for each relocation or chunk.
#define RTLD_DETAIL(...) RTLD_LOG(ZAL_LOG_RUNTIME_LOW, __VA_ARGS__)

// Records a text for dlerror without logging it.
#define RTLD_RECORD(...) (RAVIX_CHECK_FORMAT(__VA_ARGS__), ::ravix::_rtld_error(__VA_ARGS__))
// Logs an error, records the same text, and gives -1.
#define RTLD_FAIL(...)              \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), \
   ::ravix::rtld_fail(::ravix::Cause::Failure, RTLD_LOG_SOURCE, __LINE__, __VA_ARGS__))
// The same for a failure that the module's own file decides: it is not there, or its signature or
// digests refuse it. Nothing that another process does can bring it about.
#define RTLD_REFUSE(...)            \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), \
   ::ravix::rtld_fail(::ravix::Cause::Verdict, RTLD_LOG_SOURCE, __LINE__, __VA_ARGS__))
// The same for the effect of a failure that has been reported where it arose.
#define RTLD_PASS_ON(...)           \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), \
   ::ravix::rtld_fail(::ravix::Cause::Effect, RTLD_LOG_SOURCE, __LINE__, __VA_ARGS__))

namespace ravix {

// Only the first text since the last clear is kept: it names the cause, later ones its effects.
void _rtld_error(const char* format, ...);
void _rtld_error_clear();

// What a recorded failure tells of the end of an open for the device.
enum class Cause { Failure, Verdict, Effect };

// Since the open for the device began, or the last clear on one of its threads: whether a failure
// was recorded that the device's files decided, and whether one was recorded that they did not. One
// such open runs at a time. A failure also counts for the DeviceLoad under way, to its end.
void reset_device_open_causes();
void note_device_open_cause(Cause cause);
[[nodiscard]] bool device_open_was_refused();

struct LogRoute {
  decltype(&ZAL_debug_v2) entry;  // nullptr when there is nowhere to log
  uint32_t level;
};
LogRoute log_route(uint32_t level);

template <typename... Args>
void rtld_log(uint32_t level, const char* file, int line, const char* format, Args... args) {
  const LogRoute route = log_route(level);
  if (route.entry) route.entry(route.level, file, line, format, args...);
}

// A thread that works for the device's own load, a load that no caller asked for, logs its errors
// but keeps them from callers' dlerror (see dlopen_for_device and DeviceLoad).
template <typename... Args>
int rtld_fail(Cause cause, const char* file, int line, const char* format, Args... args) {
  rtld_log(ZAL_LOG_ERROR, file, line, format, args...);
  if (works_for_device()) {
    note_device_open_cause(cause);
    return -1;
  }
  _rtld_error(format, args...);
  return -1;
}

}  // namespace ravix
