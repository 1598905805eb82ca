// How the shell fails: a code goes to the panic hook once, where it arises, and is then returned.
#pragma once

#include "base/log.h"
#include "omn_errors.h"

// Returns from the enclosing function when `call` gives an error code.
#define RAVIX_TRY(call)                                           \
  do {                                                            \
    if (const int ravix_try_code = (call)) return ravix_try_code; \
  } while (false)

// fail(code) with an error line. The code is the format's first argument:
//   return RAVIX_FAIL(OMN_ERR_BADFD, "Error 0x%x: %s failed for fd %d", __func__, fd);
#define RAVIX_FAIL(code, format, ...)                        \
  (RAVIX_CHECK_FORMAT(format, 0 __VA_OPT__(, ) __VA_ARGS__), \
   ::ravix::fail_and_log(code, __FILE__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__))

namespace ravix {

// The panic hook: raises a crash report if the application registered `code`, else does nothing.
void crash_on_err_code(int code);

// Passes the code to the panic hook and gives it back.
[[nodiscard]] inline int fail(int code) {
  crash_on_err_code(code);
  return code;
}

template <typename... Args>
int fail_and_log(int code, const char* file, int line, const char* format, Args... args) {
  crash_on_err_code(code);
  ZAL_debug_v2(ZAL_LOG_ERROR, file, line, format, code, args...);
  return code;
}

}  // namespace ravix
