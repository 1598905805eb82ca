#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "kavo/exception.h"
#include "module_calls.h"
#include "ravix_heap/user_heap.h"

namespace ravix::libc {

char* strdup(const char* text) { return strndup(text, strlen(text)); }

char* strndup(const char* text, size_t limit) {
  const size_t length = strnlen(text, limit);
  auto* copy = static_cast<char*>(userHeap_malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void* reallocarray(void* block, size_t count, size_t size) {
  size_t total = 0;
  if (!__builtin_mul_overflow(count, size, &total)) return userHeap_realloc(block, total);
  errno = ENOMEM;
  return nullptr;
}

char* getenv(const char*) { return nullptr; }

void abort() { kavo_exception_raise_nonfatal(0); }

// Only the application may end a PD in good order.
void exit(int status) {
  RAVIX_LOG(ZAL_LOG_FATAL, "a module called exit(%d)", status);
  abort();
}

void assert_fail(const char* condition, const char* file, unsigned line, const char* function) {
  RAVIX_LOG_AT(ZAL_LOG_FATAL, file, static_cast<int>(line), "%s: assertion '%s' failed", function,
               condition);
  abort();
}

void stack_chk_fail() {
  RAVIX_LOG(ZAL_LOG_FATAL, "a function has overwritten its stack frame");
  abort();
}

}  // namespace ravix::libc
