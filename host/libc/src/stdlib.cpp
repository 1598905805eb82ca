/*
 * Gives modules string copies and checked array reallocation on the user heap, and the calls that
 * end a PD. Each fatal call funnels into crash, which records a reason with the thread's id and
 * then raises the exception. exit reaches it through abort, after logging the status.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "kavo/exception.h"
#include "kavo/thread.h"
#include "module_calls.h"
#include "ravix_debug/exception.h"
#include "ravix_heap/user_heap.h"

namespace ravix::libc {

namespace {

constexpr size_t kReasonSize = 256;

// Inline, so that the crash report begins with the call that the module made.
[[noreturn, gnu::always_inline]] inline void crash(const char* reason) {
  ravix_update_exception_info(reason, kavo_thread_get_id());
  kavo_exception_raise_nonfatal(0);
}

}  // namespace

char* strdup(const char* text) { return strndup(text, strlen(text)); }

char* strndup(const char* text, size_t limit) {
  // Reads no further than limit, so the text needs no terminator within it.
  const size_t length = strnlen(text, limit);
  auto* copy = static_cast<char*>(userHeap_malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void* reallocarray(void* block, size_t count, size_t size) {
  size_t total = 0;
  // A product that overflows, such as SIZE_MAX times 2, never reaches the heap, so the old block
  // stays valid and still belongs to the caller.
  if (!__builtin_mul_overflow(count, size, &total)) return userHeap_realloc(block, total);
  errno = ENOMEM;
  return nullptr;
}

char* getenv(const char*) { return nullptr; }

void abort() { crash("abort() was called"); }

// Only the application may end a PD in good order.
void exit(int status) {
  RAVIX_LOG(ZAL_LOG_FATAL, "a module called exit(%d)", status);
  abort();
}

void assert_fail(const char* condition, const char* file, unsigned line, const char* function) {
  char reason[kReasonSize];
  // A long condition is cut to fit, at 255 characters and the terminator.
  std::snprintf(reason, sizeof(reason), "%s: assertion '%s' failed", function, condition);
  RAVIX_LOG_AT(ZAL_LOG_FATAL, file, static_cast<int>(line), "%s", reason);
  crash(reason);
}

void stack_chk_fail() {
  const char* reason = "a function has overwritten its stack frame";
  RAVIX_LOG(ZAL_LOG_FATAL, "%s", reason);
  crash(reason);
}

}  // namespace ravix::libc
