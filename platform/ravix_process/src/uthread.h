// The threads that serve invocations: one for each application thread, and the start-up thread.
#pragma once

#include <atomic>
#include <cstddef>

#include "base/futex.h"
#include "base/heap.h"
#include "kavo/sync.h"
#include "message_buffer.h"
#include "ravix_invoke/invoke.h"
#include "thread_groups.h"
#include "wire/thread_queue.h"
#include "zlist/zlist.h"

namespace ravix {

struct uprocess;

struct uthread : ListNode<> {
  // Fixed before the thread joins the process's list.
  uprocess* proc = nullptr;
  kavo_thread_t kernel_id = 0;
  uint32_t tid_word = 0;  // the application thread that it serves; 0 for the start-up thread
  bool listener = false;  // that thread is one of the application's listeners
  StackPtr<std::byte[]> stack;
  kavo_sem_t start{};  // holds a new thread back until it is on the list

  std::atomic<bool> exit_flag = false;  // set under the process mutex
  FutexWord futex_word = 0;             // the driver's

  // The thread's own, while it runs.
  MessageRecord message{};
  MessageBuffer buffer;
  invoke_ctx context{};
  GroupPriorities priorities{};
  uint32_t current_group = RAVIX_DEFAULT_THREAD_GROUP;

  [[nodiscard]] uint32_t application_tid() const { return tid_word & kThreadIdMask; }
  [[nodiscard]] bool told_to_exit() const { return exit_flag.load(std::memory_order_acquire); }
  [[nodiscard]] bool is_thread0() const;
};

// An application thread that needs a thread of the PD.
struct Caller {
  uint32_t tid_word;
  uint32_t group;
  bool listener;
};

// Starts the caller's thread with the process's default stack size and priority.
[[nodiscard]] int ravix_uthread_create(uprocess& proc, const Caller& caller);
// Makes the thread leave, waits for it unless it is the caller, and frees what it had.
void ravix_uthread_destroy(uthread& thread);

// The message loop. Returns when the thread is to leave.
void ravix_uthread_dispatch(uthread& thread);

// The start-up thread gives only plain answers; the others may answer early or by polling.
[[nodiscard]] InvokeCallbacks response_callbacks(uthread& thread);

// Returns Kavo's code.
[[nodiscard]] int ravix_thread_get_info(kavo_thread_t thread, ThreadInfo* info);

}  // namespace ravix
