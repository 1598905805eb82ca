/*
 * Runs a thread for a queue that calls the packet callback when the count of requests has moved
 * and sleeps on the request signal in between. The queue owns the thread's heap stack, and the
 * stack pointer doubles as the mark that there is a thread to join. An interrupted wait is the
 * thread's ordinary end, so the signals must be closed before the join, which would otherwise not
 * return.
 */
#include "callback_thread.h"

#include "ZAL_utils/trace.h"
#include "base/thread.h"
#include "check.h"
#include "signalling.h"

namespace ravix::queues {
namespace {

constexpr uint32_t CALLBACK_THREAD_STACK_SIZE = 16 * kKiB;

void call_back_if_news(dspqueue& queue, uint32_t& last_count) {
  // The counts are compared for inequality only, so wrapping does no harm. A move from 3 to 6
  // gives one call, not three, so a callback should read until the queue is empty.
  const uint32_t count = queue.requests.ring.peer_count();
  if (std::exchange(last_count, count) != count)
    queue.packet_callback(&queue, OMN_SUCCESS, queue.callback_context);
}

int serve_until_signal(dspqueue& queue, uint32_t& last_count, const char* caller) {
  // Held through the callbacks and the wait, which keeps other threads' blocking reads and peeks
  // out for as long. The noblock calls take only the queue's mutex.
  const ScopedLock lock(queue.requests.waiters);
  call_back_if_news(queue, last_count);
  const Waiting waiting(queue, queue.requests.ring);
  // Looks again for a packet that came after the first look but before Waiting was in place;
  // otherwise the thread could go to sleep on it.
  call_back_if_news(queue, last_count);
  RAVIX_TRACE_AS(caller, "Wait for packet");
  return wait_signal_locked(queue, Requests::kAwaited, 0, DSPQUEUE_TIMEOUT_NONE);
}

void packet_callback_thread(void* arg) {
  auto& queue = *static_cast<dspqueue*>(arg);
  RAVIX_LOG(ZAL_LOG_HIGH, "%s starting for queue 0x%p with id 0x%x", __func__, &queue, queue.id);

  // Starting from 0 makes packets that were sent before the import count as news at once.
  uint32_t last_count = 0;
  int code;
  while ((code = serve_until_signal(queue, last_count, __func__)) == OMN_SUCCESS)
    RAVIX_TRACE("Got signal");

  if (code == OMN_ERR_INTERRUPTED) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Queue %u exit callback thread", queue.id);
    kavo_thread_exit(OMN_SUCCESS);
  }
  RAVIX_LOG(ZAL_LOG_ERROR, "%s: wait_signal failed with 0x%x", __func__, code);
  kavo_thread_exit(code);
}

}  // namespace

int start_callback_thread(dspqueue& queue, const char* caller) {
  MallocPtr<void> stack(malloc(CALLBACK_THREAD_STACK_SIZE));
  QUEUE_CHECK(stack, OMN_ERR_NOMEMORY);
  const int priority = kavo_thread_get_priority(kavo_thread_get_id());
  QUEUE_CHECK(priority >= 0, OMN_ERR_EXITING);

  const ThreadOptions options{"", stack.get(), CALLBACK_THREAD_STACK_SIZE,
                              static_cast<uint16_t>(priority)};
  // The importer registers the callback, which then works for whom the importer works.
  if (const int code =
          start_inheriting_thread(queue.callback_thread, options, packet_callback_thread, &queue)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s: Unable to create callback thread: Error 0x%x", caller, code);
    return fail(OMN_ERR_THREADCREATE);
  }
  // The queue takes the stack only once the thread runs; on the failures above, the local pointer
  // frees it.
  queue.packet_callback_thread_stack = std::move(stack);
  return OMN_SUCCESS;
}

int join_callback_thread(dspqueue& queue) {
  if (!queue.packet_callback_thread_stack) return KAVO_EOK;
  const int code = kavo_thread_join(queue.callback_thread, nullptr);
  // A thread that no longer exists counts as joined. After other errors the stack is kept, since
  // the thread may still be running on it.
  if (code != KAVO_EOK && code != KAVO_ENOTHREAD) return code;
  queue.packet_callback_thread_stack.reset();
  return KAVO_EOK;
}

}  // namespace ravix::queues
