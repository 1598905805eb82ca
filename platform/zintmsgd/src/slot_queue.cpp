#include "slot_queue.h"

#include <atomic>
#include <span>

#include "ZAL/std.h"
#include "base/error.h"
#include "base/futex.h"
#include "base/heap.h"
#include "base/lock.h"
#include "base/thread.h"
#include "interfaces/zintmsgd.h"
#include "listener/client.h"
#include "listener/exit.h"
#include "listener/listener.h"
#include "ravix_process/process.h"
#include "sink.h"

namespace ravix::zintmsgd::slot_queue {
namespace {

constexpr uint32_t kWorkerStackSize = 4096;
constexpr uint32_t kMaxRecordsAfterStop = 100;
constexpr uint64_t kCrashPatienceUs = 100'000;
constexpr kavo_thread_t kNoThread = 0;

// The filled slots follow one another from `oldest`, around the end of the buffer. The one that is
// being sent still counts as filled, so the worker reads it without the lock.
struct Slots {
  [[nodiscard]] bool full() const { return filled == all.size(); }
  void append(const zintmsgd_msg_slot& record) { all[(oldest + filled++) % all.size()] = record; }
  void free_oldest() {
    oldest = (oldest + 1) % all.size();
    --filled;
  }

  std::span<zintmsgd_msg_slot> all;
  size_t oldest = 0;
  size_t filled = 0;
};

// Guards `slots` and the three words below it; a leaf, under which nothing logs.
constinit Mutex mutex;
constinit Slots slots;
// Only the worker's reverse call frees a slot. While it waits for the turn, another thread's call
// comes first, and that call may need the very thread that would wait for a slot.
constinit bool worker_waits_for_turn = false;
constinit bool writers_may_wait = true;  // until the exit begins
constinit uint32_t dropped_lines = 0;
constinit kavo_cond_t slot_filled{};
constinit kavo_cond_t slot_freed{};
constinit std::atomic<bool> enabled = false;

// These belong to whoever starts or stops the queue.
constinit Loan buffer;
constinit void* worker_stack = nullptr;
constinit kavo_thread_t worker = kNoThread;

constinit std::atomic<kavo_thread_t> running_worker = kNoThread;
constinit FutexWord worker_alive = 0;

constexpr ReverseClient kApplication(zintmsgd_apps::kName);

void set_worker_waits_for_turn(bool waits) {
  ScopedLock lock(mutex);
  worker_waits_for_turn = waits;
  if (waits) kavo_cond_broadcast(&slot_freed);
}

// `watch` may be null.
int zintmsgd_apps_log(const zintmsgd_msg_slot& record, TurnWatch watch = nullptr) {
  return kApplication.call(watch, "_stub_method", zintmsgd_apps::kLog,
                           {reinterpret_cast<const uint8_t*>(&record), sizeof record});
}

void send_notice(const char* text) {
  zintmsgd_msg_slot notice{};
  std_strlcpy(notice.message, text, sizeof notice.message);
  zintmsgd_apps_log(notice);
}

// nullptr once the queue is off and empty.
const zintmsgd_msg_slot* wait_for_record() {
  ScopedLock lock(mutex);
  while (slots.filled == 0 && enabled) kavo_cond_wait(&slot_filled, mutex.native());
  return slots.filled != 0 ? &slots.all[slots.oldest] : nullptr;
}

void free_sent_slot() {
  ScopedLock lock(mutex);
  slots.free_oldest();
  kavo_cond_signal(&slot_freed);
}

uint32_t lines_dropped() {
  ScopedLock lock(mutex);
  return dropped_lines;
}

void log_message_worker(void*) {
  running_worker = kavo_thread_get_id();
  int last_result = OMN_SUCCESS;
  uint32_t failures = 0;
  uint32_t sent_after_stop = 0;
  while (const zintmsgd_msg_slot* record = wait_for_record()) {
    last_result = zintmsgd_apps_log(*record, set_worker_waits_for_turn);
    if (last_result != OMN_SUCCESS) ++failures;
    free_sent_slot();
    if (!enabled && ++sent_after_stop == kMaxRecordsAfterStop) break;
  }
  send_notice("Logcat processing thread exiting");
  if (const uint32_t dropped = lines_dropped(); last_result != OMN_SUCCESS || dropped != 0) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "%s: Failed to push %d messages to logcat", __func__,
              failures + dropped);
  }
  running_worker = kNoThread;
  store_and_wake(worker_alive, 0);
}

// Without a worker the queue keeps its first lines and drops the rest.
void launch_logging_thread() {
  auto stack = malloc_make_array<std::byte>(kWorkerStackSize);
  int kavo_code = KAVO_EOK;
  if (stack) {
    worker_alive = 1;
    kavo_code =
        start_thread_for_callers(worker, {"msgd", stack.get(), kWorkerStackSize, kDefaultPriority},
                                 log_message_worker, nullptr);
    if (kavo_code == KAVO_EOK) {
      worker_stack = stack.release();
      return;
    }
    worker_alive = 0;
  }
  RAVIX_FAIL(stack ? OMN_ERR_THREADCREATE : OMN_ERR_NOMEMORY,
             "Error 0x%x (Kavo err: 0x%x): %s failed", kavo_code, __func__);
}

void join_worker() {
  const MallocPtr<void> stack(std::exchange(worker_stack, nullptr));
  if (!stack) return;
  // An exiting process takes no more answers, so the record on its way would never return.
  if (process_marked_exiting()) listener_abandon_request();
  kavo_thread_join(worker, nullptr);
}

// Returns whether the queue was on.
bool turn_off() {
  const bool was_on = enabled.exchange(false);
  kavo_cond_broadcast(&slot_freed);
  kavo_cond_broadcast(&slot_filled);
  return was_on;
}

}  // namespace

int start(const LoanRequest& request, uint64_t& application_address) {
  RAVIX_TRY(buffer.take(Loan::Form::Narrow, request));
  application_address = buffer.application_address();

  ScopedLock lock(mutex);
  slots = {.all{reinterpret_cast<zintmsgd_msg_slot*>(buffer.data()),
                buffer.size() / sizeof(zintmsgd_msg_slot)}};
  worker_waits_for_turn = false;
  dropped_lines = 0;
  enabled = true;
  lock.unlock();
  launch_logging_thread();
  return OMN_SUCCESS;
}

void stop() {
  ScopedLock lock(mutex);
  turn_off();
  lock.unlock();
  join_worker();
  buffer.give_back();
}

void abandon() {
  if (turn_off()) kavo_futex_wait_timed(&worker_alive, 1, kCrashPatienceUs);
}

bool is_on() { return enabled.load(std::memory_order_relaxed); }

bool caller_is_worker() { return running_worker == kavo_thread_get_id(); }

void stop_waiting() {
  ScopedLock lock(mutex);
  writers_may_wait = false;
  kavo_cond_broadcast(&slot_freed);
}

// A writer waits only for the worker's own reverse call, which needs nothing but the application.
void push(const zintmsgd_msg_slot& record, WhenFull when_full) {
  const LineLock lock(mutex);
  if (!lock) return;
  while (enabled && slots.full()) {
    if (when_full == WhenFull::Drop || !worker_alive || worker_waits_for_turn ||
        !writers_may_wait) {
      ++dropped_lines;
      return;
    }
    kavo_cond_wait(&slot_freed, mutex.native());
  }
  if (!enabled) return;
  slots.append(record);
  kavo_cond_signal(&slot_filled);
}

}  // namespace ravix::zintmsgd::slot_queue
