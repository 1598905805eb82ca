// The log sink, and the rules that keep a logging thread from waiting for itself.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace ravix::zintmsgd {

int zintmsgd_ZAL_debug_hook(void* context, uint32_t level, const char* file, int line,
                            const char* text, const char* format, va_list args, uint32_t pid,
                            uint32_t tid);

[[nodiscard]] bool has_crashed();

// Holds a mutex for the sake of one line, unless that could take for ever: when the line was logged
// under that very mutex, or when its holder may have crashed.
template <typename M>
class [[nodiscard]] LineLock {
 public:
  explicit LineLock(M& mutex) : mutex_(mutex), held_(acquire(mutex)) {}
  ~LineLock() {
    if (held_) mutex_.unlock();
  }
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;

  explicit operator bool() const { return held_; }

 private:
  static bool acquire(M& mutex) {
    if (mutex.held_by_caller()) return false;
    if (has_crashed()) return mutex.try_lock();
    mutex.lock();
    return true;
  }

  M& mutex_;
  const bool held_;
};

}  // namespace ravix::zintmsgd
