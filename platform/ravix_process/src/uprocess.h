// The process record. It is the runtime's own: other components ask through process.h.
#pragma once

#include <atomic>
#include <optional>

#include "ZAL/process.h"
#include "base/lock.h"
#include "ravix_heap/user_heap.h"
#include "uthread.h"

namespace ravix {

inline constexpr int32_t kNotGiven = -1;

// Read once, before the first call is served.
struct ProcessAttributes {
  uint32_t application_pid = 0;
  uint32_t session_id = 0;
  int32_t effective_domain = kNotGiven;
  int32_t clock_vote = kNotGiven;
  std::optional<uaf_config> use_after_free;
  std::atomic<bool> thread_stacks = false;  // the heaps ask from any thread, at any time
};

struct uprocess {
  // Guards the list, the defaults, exit flags and the threads' registration with the driver. It is
  // never held across a join or an allocation.
  Mutex mutex;
  List<uthread> threads;  // thread0 included
  std::atomic<bool> has_dead_threads = false;
  uint32_t default_stack_size = ZAL_DEFAULT_STACK_SIZE;
  uint32_t default_priority = ZAL_DEFAULT_PRIORITY;

  uthread thread0;
  invoke_process* invoke = nullptr;

  // Fixed once the main loop serves calls.
  ProcessAttributes attributes;
  ThreadGroups groups;
  uint32_t priority_ceiling = 0;  // 0 when the root PD gave none
  uint32_t max_threads = 0;
  char name[kProcessNameSize] = {};
  uint32_t migration_word = 0;  // the driver's; this shell does not migrate

  std::atomic<uint32_t> dump_word = 0;
};

inline bool uthread::is_thread0() const { return this == &proc->thread0; }

// nullptr outside the life of the library "ravix_uprocess".
[[nodiscard]] uprocess* current_process();

// Makes the record unless there is one, and frees it.
[[nodiscard]] int ravix_uprocess_alloc();
void ravix_uprocess_free();

void mark_process_exiting();

// Wakes the listener, and whoever waits for it, so that they see that the process is exiting.
int ravix_uprocess_listener_exit();

// Reads the attribute buffer. What is missing or malformed is logged and keeps its default.
void ravix_get_uprocess_shared_buffer(ProcessAttributes& attributes);

}  // namespace ravix
