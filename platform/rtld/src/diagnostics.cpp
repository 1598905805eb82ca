#include "diagnostics.h"

#include <cstdarg>

#include "ZAL/std.h"
#include "base/lock.h"
#include "rtld/dl.h"
#include "services.h"

// The linker also works in an image that has no logging core.
#pragma weak ZAL_debug_v2
#pragma weak ZAL_debug_runtime

namespace ravix {
namespace {

constexpr char kNoError[] = "unknown error";
// Tells the table's one log entry that a level is a runtime level.
constexpr uint32_t kRuntimeLevelMark = 0x80000000;

// Guards the two below. Pool jobs and the lazy binder record errors too, so this cannot be the API
// lock. Nothing is called under it that could fault or wait.
constinit Mutex error_mutex;
constinit const char* error_message = kNoError;
constinit LoaderErrorText root_msg{};

}  // namespace

void _rtld_error(const char* format, ...) {
  LoaderErrorText text{};
  va_list args;
  va_start(args, format);
  std_vsnprintf(text.data(), text.size(), format, args);
  va_end(args);

  ScopedLock lock(error_mutex);
  if (error_message != kNoError) return;
  root_msg = text;
  error_message = root_msg.data();
}

void _rtld_error_clear() {
  ScopedLock lock(error_mutex);
  error_message = kNoError;
}

const char* dlerror() {
  ScopedLock lock(error_mutex);
  return error_message;
}

void dlerror_forget() { _rtld_error_clear(); }

LoaderErrorText dlerror_text() {
  LoaderErrorText text{};
  ScopedLock lock(error_mutex);
  std_strlcpy(text.data(), error_message, text.size());
  return text;
}

LogRoute log_route(uint32_t level) {
  const bool runtime = level >= ZAL_LOG_RUNTIME_LOW;
  if (const auto entry = runtime ? &ZAL_debug_runtime : &ZAL_debug_v2) return {entry, level};
  return {_rtld_vtbl.log, runtime ? level | kRuntimeLevelMark : level};
}

}  // namespace ravix
