#include "diagnostics.h"

#include <atomic>
#include <cstdarg>

#include "ZAL/std.h"
#include "base/heap.h"
#include "base/lock.h"
#include "base/work_not_run.h"
#include "rtld/dl.h"
#include "rtld/placement.h"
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

constinit std::atomic<bool> device_open_verdict = false;
constinit std::atomic<bool> device_open_failure = false;
// Since the device's load began; no clear of the open under way takes it back.
constinit std::atomic<bool> device_load_failed = false;

}  // namespace

DeviceLoad::DeviceLoad()
    : heap_failures_(heap_failures()),
      work_not_run_(device_work_not_run()),
      principal_(Principal::kDevice) {
  reset_device_open_causes();
  device_load_failed.store(false, std::memory_order_relaxed);
}

bool DeviceLoad::ran_into_failure() const {
  return device_load_failed.load(std::memory_order_relaxed) || heap_failures() != heap_failures_ ||
         device_work_not_run() != work_not_run_;
}

void dl_note_outside_failure() {
  if (works_for_device()) note_device_open_cause(Cause::Failure);
}

void _rtld_error(const char* format, ...) {
  if (works_for_device()) return;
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

void reset_device_open_causes() {
  device_open_verdict.store(false, std::memory_order_relaxed);
  device_open_failure.store(false, std::memory_order_relaxed);
}

void note_device_open_cause(Cause cause) {
  if (cause == Cause::Verdict) device_open_verdict.store(true, std::memory_order_relaxed);
  if (cause != Cause::Failure) return;
  device_open_failure.store(true, std::memory_order_relaxed);
  device_load_failed.store(true, std::memory_order_relaxed);
}

// A failure of any other kind outweighs a verdict: a search that did not find the file in one
// directory may then have failed to load it from the next.
bool device_open_was_refused() {
  return device_open_verdict.load(std::memory_order_relaxed) &&
         !device_open_failure.load(std::memory_order_relaxed);
}

void _rtld_error_clear() {
  if (works_for_device()) return reset_device_open_causes();
  ScopedLock lock(error_mutex);
  error_message = kNoError;
}

const char* dlerror() {
  ScopedLock lock(error_mutex);
  return error_message;
}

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
