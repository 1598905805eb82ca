#include "crash_reason.h"

#include <array>

#include "base/lock.h"
#include "kavo/thread.h"
#include "ravix_debug/exception.h"
#include "std/format.h"

namespace ravix {
namespace {

struct RaiserMessage {
  kavo_thread_t thread;
  std::array<char, 150> text;
};

// Several threads may be about to raise. Nothing that could fault is done under this lock, so the
// handler may take it. The message is that of the first thread to leave one: it raises at once, so
// its exception is the one the handler takes, unless a fault comes first.
constinit Mutex message_mutex;
constinit RaiserMessage exception_info{};

RaiserMessage message_of(kavo_thread_t thread) {
  ScopedLock lock(message_mutex);
  return exception_info.thread == thread ? exception_info : RaiserMessage{};
}

const char* text_of(uint32_t cause) {
  switch (cause) {
    case KAVO_CAUSE_PRECISE:
      return "due to precise exception occurrence";
    case KAVO_CAUSE_NMI:
      return "due to NMI occurrence";
    case KAVO_CAUSE_DATA_ADDRESS:
      return "due to TLBMISS RW occurrence";
    case KAVO_CAUSE_RESERVED_VECTOR:
      return "because Interrupt was raised on reserved vector, should never happen";
    case KAVO_CAUSE_KERNEL_ASSERT:
      return "due to Kernel Assert";
    case KAVO_CAUSE_BAD_TRAP0:
      return "because trap0(#num) was called with unsupported num";
    case KAVO_CAUSE_TRAP1:
      return "because trap1 is not supported. Using Trap1 causes this error";
    case KAVO_CAUSE_EXIT:
      return " because Application called kavo_exit() ";
    case KAVO_CAUSE_FETCH_ADDRESS:
      return "due to TLBMISS X (execution)";
    case KAVO_CAUSE_STOPPED:
      return "because Running thread stopped due to Fatal error on other HW thread";
    case KAVO_CAUSE_FATAL_EXIT:
      return "because Application called kavo_fatal_exit()";
    case KAVO_CAUSE_BAD_INTERRUPT:
      return "because Kernel received an invalid L1 interrupt";
    case KAVO_CAUSE_ARITHMETIC:
      return "because Kernel received an floating point error";
    default:
      return "for unknown reason";
  }
}

}  // namespace

void ravix_update_exception_info(const char* message, kavo_thread_t thread) {
  RaiserMessage copy{.thread = thread};
  RAVIX_SNPRINTF(copy.text.data(), copy.text.size(), "%s", message);
  {
    ScopedLock lock(message_mutex);
    if (exception_info.thread == 0 || exception_info.thread == thread) {
      exception_info = copy;
      return;
    }
  }
  // Raising now could take the handler's one exception from the thread whose message is kept,
  // whose report would then give neither reason. The handler would park this thread anyway.
  kavo_thread_stop();
}

void crash::write_reason(const kavo_exception_info_t& exception, std::span<char> reason) {
  const uint32_t cause = exception.cause & KAVO_CAUSE_MASK;
  const auto message = cause == KAVO_CAUSE_EXIT ? message_of(exception.thread) : RaiserMessage{};
  RAVIX_SNPRINTF(reason.data(), reason.size(), "%s%s", message.text.data(), text_of(cause));
}

}  // namespace ravix
