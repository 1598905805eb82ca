// The life of a caller's thread, from its creation to its destruction.
#include <algorithm>
#include <cstring>

#include "base/assert.h"
#include "base/error.h"
#include "base/thread.h"
#include "listener/exit.h"
#include "ravix_process/drivers.h"
#include "ravix_process/process.h"
#include "std/format.h"
#include "thread_list.h"
#include "uprocess.h"

namespace ravix {
namespace {

// How the names of the two kinds of thread begin.
constexpr char kListenerKind[] = "ul/";
constexpr char kCallerKind[] = "fr/";

int register_with_driver(uthread& thread) {
  ThreadInfo info{};
  const int info_code = ravix_thread_get_info(kavo_thread_get_id(), &info);
  kavo_sem_down(&thread.start);
  RAVIX_TRY(info_code);

  ScopedLock lock(thread.proc->mutex);
  return thread_queue().invoke(ThreadQueue::RegisterThread, thread.kernel_id, thread.tid_word,
                               &thread.futex_word, &info);
}

void leave(uthread& thread) {
  if (thread.listener && listener_abandon_request()) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "%s: caller thread waking up during listener exit",
              "ravix_uthread_invoke");
  }
  {
    ScopedLock lock(thread.proc->mutex);
    mark_exit_locked(thread);
  }
  thread_queue().invoke(ThreadQueue::DeregisterThread, thread.kernel_id, OMN_ERR_EXITING);
  ravix_invoke_thread_deinit(thread.context);
}

void ravix_uthread_invoke(void* record) {
  uthread& thread = *static_cast<uthread*>(record);
  if (const int code = register_with_driver(thread)) {
    RAVIX_FAIL(code, "Error 0x%x: %s failed", __func__);
    // The message that asked for this thread is still waiting for it.
    thread_queue().invoke(ThreadQueue::FailCaller, thread.tid_word, code);
  } else {
    ravix_invoke_thread_init(thread.proc->invoke, thread.context, response_callbacks(thread));
    ravix_uthread_dispatch(thread);
  }
  leave(thread);
}

struct Defaults {
  uint32_t stack_size;
  uint16_t priority;
};

Defaults read_defaults(uprocess& proc) {
  ScopedLock lock(proc.mutex);
  // Merely cut to Kavo's 16 bits, a huge number could become a priority above the ceiling.
  const uint32_t priority = std::min<uint32_t>(proc.default_priority, UINT16_MAX);
  return {proc.default_stack_size, static_cast<uint16_t>(priority)};
}

int prepare(uthread& thread, uprocess& proc, const Caller& caller, const Defaults& defaults) {
  thread.proc = &proc;
  thread.tid_word = caller.tid_word;
  thread.listener = caller.listener;
  if (proc.groups.enabled()) {
    if (caller.group >= proc.groups.count()) return fail(OMN_ERR_BADPARM);
    thread.current_group = caller.group;
  }
  thread.priorities =
      proc.groups.priorities(thread.current_group, thread.listener, defaults.priority);

  kavo_sem_init_val(&thread.start, 0);
  thread.stack = stack_make_array<std::byte>(defaults.stack_size);
  if (!thread.stack) return fail(OMN_ERR_NOSTACKMEMORY);
  return thread.buffer.allocate(thread.listener ? MessageBuffer::Kind::Fixed
                                                : MessageBuffer::Kind::Growable);
}

// Returns Kavo's code.
int launch(uthread& thread, uint32_t stack_size) {
  char name[KAVO_THREAD_NAME_SIZE];
  RAVIX_SNPRINTF(name, sizeof(name), "%s%d/%d/%lu", thread.listener ? kListenerKind : kCallerKind,
                 application_pid(), thread.application_tid(), thread.current_group);
  const ThreadOptions options{name, thread.stack.get(), stack_size,
                              thread.priorities[thread.current_group],
                              static_cast<uint8_t>(thread.current_group)};
  RAVIX_TRY(start_thread_for_callers(thread.kernel_id, options, ravix_uthread_invoke, &thread));
  RAVIX_LOG(ZAL_LOG_HIGH,
            "%s done for tidK 0x%x, tidA %d (%s), stack 0x%p (size %u), prio %u thread_group %u",
            "ravix_uthread_create", thread.kernel_id, thread.application_tid(), name, options.stack,
            stack_size, options.priority, options.group);
  return KAVO_EOK;
}

uint32_t ravix_get_running_threads_count() {
  uint32_t count = 0;
  if (const int code = kavo_process_get_thread_count(&count)) {
    RAVIX_LOG(ZAL_LOG_HIGH, "Warning: %s failed with kavo error: 0x%x", __func__, code);
    return 0;
  }
  return count;
}

void stop_and_join(uthread& thread) {
  const char* const kStep = "ravix_uthread_destroy";
  const uint32_t tid = thread.application_tid();
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: rtq_umsg_exit tidK 0x%x, tidA %d", kStep, thread.kernel_id,
            tid);
  {
    ScopedLock lock(thread.proc->mutex);
    ravix_thread_exit_locked(thread);
    thread.unlink();
  }
  if (thread.kernel_id == kavo_thread_get_id()) return;

  if (thread.is_thread0()) RAVIX_FATAL("Assertion th != &th->proc->thread0 failed");
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: joining tidK 0x%x, tidA %d", kStep, thread.kernel_id, tid);
  kavo_thread_join(thread.kernel_id, nullptr);
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: joined tidK 0x%x, tidA %d", kStep, thread.kernel_id, tid);
}

}  // namespace

bool caller_serves_listener() {
  char kind[sizeof kListenerKind];
  kavo_thread_get_name(kind, sizeof kind);
  return strcmp(kind, kListenerKind) == 0;
}

int ravix_uthread_create(uprocess& proc, const Caller& caller) {
  const auto failure = [&](int code, int kavo_code = KAVO_EOK) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error 0x%x (Kavo error 0x%x): %s failed for tidA %d, total threads running / max "
              "threads supported: %d / %d",
              code, kavo_code, "ravix_uthread_create", caller.tid_word & kThreadIdMask,
              ravix_get_running_threads_count(), proc.max_threads);
    return code;
  };

  const Defaults defaults = read_defaults(proc);
  auto thread = rpc_make<uthread>();
  if (!thread) return failure(fail(OMN_ERR_NORPCMEMORY));
  if (const int code = prepare(*thread, proc, caller, defaults)) return failure(code);
  if (const int kavo_code = launch(*thread, defaults.stack_size))
    return failure(fail(OMN_ERR_THREADCREATE), kavo_code);

  ScopedLock lock(proc.mutex);
  proc.threads.push_back(*thread);
  kavo_sem_up(&thread.release()->start);
  return OMN_SUCCESS;
}

void ravix_uthread_destroy(uthread& thread) {
  if (thread.kernel_id != 0) stop_and_join(thread);
  if (thread.tid_word != 0) {
    thread_queue().invoke(ThreadQueue::DeregisterThread, thread.kernel_id, kDeregisterFinal);
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: rtq_oxi_thread_exit tidK 0x%x, tidA %d", __func__,
              thread.kernel_id, thread.application_tid());
  }
  ravix_invoke_thread_deinit(thread.context);
  if (thread.is_thread0()) return;
  kavo_sem_destroy(&thread.start);
  const RpcPtr<uthread> record(&thread);
}

int ravix_thread_get_info(kavo_thread_t thread, ThreadInfo* info) {
  kavo_thread_attr_t attr;
  RAVIX_TRY(kavo_thread_attr_get(thread, &attr));
  *info = {attr.priority, attr.group, dsp_address_or_zero(attr.stack_addr), attr.stack_size};
  memcpy(info->name, attr.name, sizeof(info->name));
  return KAVO_EOK;
}

}  // namespace ravix
