#include "engine/assertion.h"

#include <atomic>

#include "base/log.h"
#include "kavo/exception.h"
#include "kavo/thread.h"
#include "zintmsgd/zintmsgd.h"

namespace ravix::hprt {
namespace {

constexpr char kSource[] = "hprt_heap";

constinit std::atomic<AssertionCallback> kubTF_services_utils_cb;

// False when the callback waves the failure through.
bool begin_crash(const char* expression) {
  const AssertionCallback callback = kubTF_services_utils_cb;
  if (callback && callback(expression) != 0) return false;
  // The line that follows is logged under the heap's locks, which its forwarding may need.
  zintmsgd_enter_crash();
  return true;
}

}  // namespace

void memheap_kubTF_cb_reg(AssertionCallback callback) { kubTF_services_utils_cb = callback; }
void memheap_kubTF_cb_dereg() { kubTF_services_utils_cb = nullptr; }

void assertion_failed(const char* expression, int line) {
  if (!begin_crash(expression)) return;
  RAVIX_LOG_AT(ZAL_LOG_FATAL, kSource, line, "In task 0x%x, Assertion %s failed.",
               kavo_thread_get_id(), expression);
  kavo_exception_raise_nonfatal(kAssertionCause);
}

void assertion_failed(const char* expression, int line, const void* heap, const char* name,
                      const void* value) {
  if (!begin_crash(expression)) return;
  RAVIX_LOG_AT(ZAL_LOG_FATAL, kSource, line,
               "In task 0x%x, Assertion %s failed. heap is 0x%x and %s is 0x%x",
               kavo_thread_get_id(), expression, heap, name, value);
  kavo_exception_raise_nonfatal(kAssertionCause);
}

void assertion_failed_for_heap(const char* expression, int line, const void* heap) {
  if (!begin_crash(expression)) return;
  RAVIX_LOG_AT(ZAL_LOG_FATAL, kSource, line,
               "In task 0x%x, Assertion %s failed.heap heap_ptr is 0x%x and 0 is 0x%x",
               kavo_thread_get_id(), expression, heap, 0);
  kavo_exception_raise_nonfatal(kAssertionCause);
}

}  // namespace ravix::hprt
