// The thread that waits for the PD's one exception.
#include <array>

#include "base/error.h"
#include "base/thread.h"
#include "crash_report.h"
#include "dsp_ptr.h"
#include "kavo/exception.h"
#include "kavo/system.h"
#include "platform_libs/libraries.h"
#include "ravix_debug/exception.h"
#include "ravix_process/lifecycle.h"
#include "ravix_process/mode.h"
#include "zintmsgd/zintmsgd.h"

namespace ravix {
namespace {

// The value does not matter: the handler knows a stop by the address written to.
constexpr uint32_t kStopWord = 0xdeadc0de;

// The stack is part of the object, so starting a thread needs no heap for it. The object must
// outlive the thread, which is why both instances are static.
template <uint32_t kStackSize>
struct StaticThread {
  [[nodiscard]] int start(const char* name, void (*entry)(void*)) {
    const ThreadOptions options{name, stack.data(), kStackSize, kServicePriority};
    return start_thread_for_callers(id, options, entry, nullptr) == KAVO_EOK
               ? OMN_SUCCESS
               : fail(OMN_ERR_THREADCREATE);
  }

  // For the handler, nonzero means started and not yet joined. Start and stop both go by this.
  kavo_thread_t id = 0;
  alignas(max_align_t) std::array<std::byte, kStackSize> stack{};
};

constinit StaticThread<4096> handler;
constinit StaticThread<2048> stopper;

// Serves one exception and then ends. A fault at this function's own address is the stopper's
// doing and lets the thread return; anything else is reported and ends the process.
void exception_handler(void*) {
  RAVIX_LOG(ZAL_LOG_HIGH, "%s started", __func__);
  kavo_exception_info_t exception{};
  const int result = kavo_exception_wait3(&exception, sizeof(exception));

  // A stop is no crash: log forwarding must go on as before.
  const bool stop = exception.bad_address == dsp_address(&exception_handler);
  // Comes before the report, so that log forwarding no longer waits for locks that the stopped
  // thread may hold.
  if (!stop) zintmsgd_enter_crash();
  ravix_uprocess_exception();
  if (stop) return;

  crash::pd_dump_crash_signature(exception);
  zintmsgd_zint_deinit_after_crash();
  if (ravix_process_mode().has(kModeCritical)) kavo_exception_raise_fatal();
  kavo_process_exit(result);
}

// Only an exception ends the wait, so this makes one that the handler knows: a write to its code.
__attribute__((no_sanitize("address", "thread", "undefined"))) void exception_killer(void*) {
  *dsp_pointer<volatile uint32_t>(dsp_address(&exception_handler)) = kStopWord;
}

}  // namespace

// May be called again while the handler runs: that only refreshes the process's name and size.
int exception_handler_start() {
  crash::learn_process_identity();
  if (handler.id != 0) return OMN_SUCCESS;
  RAVIX_TRY(handler.start("exception_handler", exception_handler));
  kavo_exception_set_handler(handler.id);
  return OMN_SUCCESS;
}

// Joins the handler alone, because the stopper does not come back from its write. Clearing the id
// afterwards lets a later start make a new handler.
int exception_handler_stop() {
  if (handler.id == 0) return OMN_SUCCESS;
  RAVIX_TRY(stopper.start("exception_killer", exception_killer));
  kavo_thread_join(handler.id, nullptr);
  handler.id = 0;
  return OMN_SUCCESS;
}

RAVIX_PLATFORM_LIBRARY(ravix_exception, exception_handler_start, nullptr)

}  // namespace ravix
