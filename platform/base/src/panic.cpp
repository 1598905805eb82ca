#include "base/panic.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "base/error.h"
#include "kavo/exception.h"
#include "kavo/thread.h"
#include "ravix_debug/exception.h"
#include "ravix_process/process.h"
#include "std/format.h"

namespace ravix {
namespace {

// The ordinary answer of an exiting process, which never raises.
constexpr int transient_errs = OMN_ERR_EXITING;

constexpr int kCrashMessageSize = 100;

// Read without a lock, since the hook runs under every lock there is. While the list is replaced a
// reader may see a mix of old and new codes.
constinit std::array<std::atomic<int>, kMaxPanicCodes> panic_on_err_code{};
constinit std::atomic<int> num_of_panic_err_codes = 0;

constinit std::atomic<kavo_thread_t> crashing_thread = 0;

bool is_panic_code(int code) {
  const auto first = panic_on_err_code.begin();
  return std::count(first, first + num_of_panic_err_codes.load(std::memory_order_acquire), code) >
         0;
}

}  // namespace

bool is_process_exiting(int code) {
  return !process_exists() || process_marked_exiting() || code == OMN_ERR_EXITING ||
         code == OMN_ERR_ACCESS;
}

int zint_current_process1_panic_err_codes(remote_handle64, const uint32_t* codes, int count) {
  if (count < 1) return OMN_ERR_BADPARM;
  if (count > kMaxPanicCodes) {
    RAVIX_LOG(ZAL_LOG_ERROR, " %s : number of panic err codes : %d crossed max limit : %d\n",
              __func__, count, kMaxPanicCodes);
    return OMN_ERR_BADPARM;
  }
  for (int i = 0; i < count; ++i) panic_on_err_code[i] = static_cast<int>(codes[i]);
  num_of_panic_err_codes.store(count, std::memory_order_release);
  return OMN_SUCCESS;
}

void crash_on_err_code(int code) {
  if (!is_panic_code(code) || code == transient_errs || is_process_exiting(0)) return;
  // A sink may fail with a registered code while it carries the lines below.
  const kavo_thread_t self = kavo_thread_get_id();
  if (crashing_thread.exchange(self) == self) return;

  char message[kCrashMessageSize];
  RAVIX_SNPRINTF(message, sizeof message, "Crashing due to panic error code : 0x%x", code);
  RAVIX_RING_AT("ravix_uprocess", 526, " %s : %s", __func__, message);
  RAVIX_LOG(kLogForwardHigh, " %s : %s", __func__, message);
  RAVIX_LOG(ZAL_LOG_ERROR, "%s : %s", __func__, message);
  // Last, since logging may wait for a thread that is about to crash too.
  ravix_update_exception_info(message, self);
  kavo_exception_raise_nonfatal(0);
}

}  // namespace ravix
