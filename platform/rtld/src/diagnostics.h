// The linker's log lines, and the error text that dlerror shows.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/log.h"
#include "kavo/thread.h"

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
#define RTLD_FAIL(...) \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), ::ravix::rtld_fail(RTLD_LOG_SOURCE, __LINE__, __VA_ARGS__))

namespace ravix {

// Only the first text since the last clear is kept: it names the cause, later ones its effects.
void _rtld_error(const char* format, ...);
void _rtld_error_clear();

// While it lives, the calling thread's errors are logged but not kept: it works for a load that
// no caller asked for.
class QuietErrors {
 public:
  explicit QuietErrors(bool quiet);
  ~QuietErrors();
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  std::atomic<kavo_thread_t>* slot_ = nullptr;
};
[[nodiscard]] bool errors_are_quiet();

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

template <typename... Args>
int rtld_fail(const char* file, int line, const char* format, Args... args) {
  rtld_log(ZAL_LOG_ERROR, file, line, format, args...);
  _rtld_error(format, args...);
  return -1;
}

}  // namespace ravix
