/*
 * Wraps the raw futex system call, turning deadlines into absolute timeouts and kernel errors into
 * plain results.
 */
#include "chip/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace ravix::chip {
namespace {

int scoped(int operation, FutexScope scope) {
  // Sleeper and waker must name the same scope: a private wake does not find a shared sleeper.
  return scope == FutexScope::Process ? operation | FUTEX_PRIVATE_FLAG : operation;
}

timespec to_timespec(std::chrono::nanoseconds time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  return {seconds.count(), (time - seconds).count()};
}

}  // namespace

bool futex_sleep(const void* word, uint32_t value, FutexScope scope, Deadline deadline) {
  const timespec until = deadline ? to_timespec(deadline->time_since_epoch()) : timespec{};
  // Locks are taken between a failing call and its caller's look at errno.
  const int saved_errno = errno;
  // This operation takes an absolute monotonic time, so a caller's loop can pass the same deadline
  // again without prolonging the wait.
  const long result = syscall(SYS_futex, word, scoped(FUTEX_WAIT_BITSET, scope), value,
                              deadline ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  // A changed word or a signal also fails the call, but counts as an early return.
  const bool expired = result != 0 && errno == ETIMEDOUT;
  errno = saved_errno;
  return !expired;
}

int futex_wake(const void* word, int count, FutexScope scope) {
  const long woken = syscall(SYS_futex, word, scoped(FUTEX_WAKE, scope), count);
  return woken < 0 ? 0 : static_cast<int>(woken);
}

}  // namespace ravix::chip
