#include "sink.h"

#include <atomic>

#include "ZAL/std.h"
#include "base/error.h"
#include "listener/listener.h"
#include "ravix_process/process.h"
#include "ring.h"
#include "slot_queue.h"
#include "zintmsgd/zintmsgd.h"

namespace ravix {
namespace zintmsgd {
namespace {

constinit std::atomic<bool> crashed = false;

// Sending a record makes the worker log, and the listener too at the runtime levels. Were those
// lines queued, each record would breed more.
bool is_echo(uint32_t level) {
  return slot_queue::caller_is_worker() ||
         ((level & ZAL_LOG_LEVEL_MASK) >= ZAL_LOG_RUNTIME_LOW && caller_serves_listener());
}

// Only a reverse call frees a slot, so a thread that such a call depends on must not wait for one.
bool may_wait_for_slot() {
  return !has_crashed() && !caller_serves_listener() && !listener_held_by_caller() &&
         !process_locks_held_by_caller();
}

}  // namespace

bool has_crashed() { return crashed.load(std::memory_order_relaxed); }

int zintmsgd_ZAL_debug_hook(void*, uint32_t level, const char* file, int line, const char* text,
                            const char* format, va_list args, uint32_t pid, uint32_t tid) {
  if (ring::is_on()) return ring::zintmsgd_ZAL_debug_hook_v1(level, text);
  if (!slot_queue::is_on() || pid == 0 || is_echo(level)) return OMN_SUCCESS;
  if (!format || !file) return fail(OMN_ERR_BADPTR);

  zintmsgd_msg_slot record{.level = level,
                           .line = static_cast<uint16_t>(line),
                           .thread_id = static_cast<uint16_t>(tid),
                           .process_id = static_cast<uint16_t>(pid),
                           .subsystem = "ZINT",
                           .message = {},
                           .file = {}};
  std_vsnprintf(record.message, sizeof record.message, format, args);
  std_strlcpy(record.file, file, sizeof record.file);
  slot_queue::push(record, may_wait_for_slot() ? WhenFull::Wait : WhenFull::Drop);
  return OMN_SUCCESS;
}

}  // namespace zintmsgd

void zintmsgd_enter_crash() { zintmsgd::crashed = true; }

}  // namespace ravix
