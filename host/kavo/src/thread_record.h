// What Kavo knows about one thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <vector>

#include "kavo/thread.h"

namespace ravix::kavo_host {

struct ExitAction {
  void (*run)(void*);
  void* arg;
};

struct Thread {
  // Fixed before the thread starts.
  kavo_thread_t id = 0;
  kavo_thread_attr_t attr{};  // with the real stack
  uint32_t stack_mapping = 0;
  void (*entry)(void*) = nullptr;
  void* arg = nullptr;

  std::atomic<uint16_t> priority = KAVO_PRIORITY_LOWEST;

  // Guarded by the registry's mutex.
  pthread_t handle{};
  bool being_joined = false;

  // Set by the thread as it returns, and by its joiner once the host's join has returned.
  std::atomic<bool> ended = false;
  std::atomic<bool> joined = false;

  // The thread's own; `status` is read after the join.
  std::jmp_buf exit_point;
  int status = 0;
  std::vector<ExitAction> exit_actions;
};

// A thread that Kavo did not create gets a record without a stack on first use.
Thread& current_thread();

// The process is ending and takes every thread along, so none of them will be joined.
void abandon_threads();

// Runs the ending thread's exit actions and key destructors, then frees its module blocks.
void release_thread_storage(Thread& thread);

extern constinit thread_local kavo_thread_t cached_thread_id;

// Inline, because every lock asks.
inline kavo_thread_t current_thread_id() {
  if (cached_thread_id == 0) [[unlikely]]
    cached_thread_id = current_thread().id;
  return cached_thread_id;
}

}  // namespace ravix::kavo_host
