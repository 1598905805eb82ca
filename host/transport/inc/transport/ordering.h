// ThreadSanitizer sees one process, and so misses the ordering that passes through the other: that
// a call began after another thread's call had ended, say. Each process therefore tells it that
// whatever it receives comes after all that it has sent.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace ravix::transport {

#if defined(__SANITIZE_THREAD__)
inline char other_process;
inline void before_sending() { __tsan_release(&other_process); }
inline void after_receiving() { __tsan_acquire(&other_process); }
#else
inline void before_sending() {}
inline void after_receiving() {}
#endif

}  // namespace ravix::transport
