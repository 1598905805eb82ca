#include "chip/futex.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "deadline.h"
#include "immortal.h"
#include "kavo/sync.h"
#include "kavo_host/boot.h"
#include "spin.h"

using namespace ravix::chip;
using namespace ravix::kavo_host;

namespace {

struct Cancellation {
  std::atomic<bool> requested = false;
  std::mutex mutex;  // guards `words`
  std::list<const void*> words;
};

// The exit wakes every word on the list, so a wait is listed for as long as it may sleep.
class Listed {
 public:
  explicit Listed(const void* word) : cancellation_(immortal<Cancellation>()) {
    const std::lock_guard lock(cancellation_.mutex);
    entry_ = cancellation_.words.insert(cancellation_.words.end(), word);
  }
  ~Listed() {
    const std::lock_guard lock(cancellation_.mutex);
    cancellation_.words.erase(entry_);
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

  [[nodiscard]] bool cancelled() const { return cancellation_.requested; }

 private:
  Cancellation& cancellation_;
  std::list<const void*>::iterator entry_;
};

bool holds(const void* word, uint32_t value) {
  return __atomic_load_n(static_cast<const uint32_t*>(word), __ATOMIC_ACQUIRE) == value;
}

bool changes_soon(const void* word, uint32_t value) {
  return spinner.spin_until([&] { return !holds(word, value); });
}

int wait_until(const void* word, uint32_t value, Deadline deadline) {
  for (bool in_time = true; holds(word, value);) {
    if (!in_time) return KAVO_ETIMEDOUT;
    in_time = futex_sleep(word, value, FutexScope::Process, deadline);
  }
  return KAVO_EOK;
}

// The one wait that the PD's exit ends. A look that finds the word changed ends it as a change,
// whatever the word holds by the time the wait leaves: a word may change back at once, as when a
// sleeper joins or leaves beside the waiter.
int wait_unless_exiting(const void* word, uint32_t value, Deadline deadline) {
  const Listed listed(word);
  for (bool in_time = true;; in_time = futex_sleep(word, value, FutexScope::Process, deadline)) {
    if (!holds(word, value)) return KAVO_EOK;
    if (listed.cancelled()) return KAVO_ECANCEL;
    if (!in_time) return KAVO_ETIMEDOUT;
  }
}

}  // namespace

int kavo_futex_wait(const void* word, uint32_t value) {
  return changes_soon(word, value) ? KAVO_EOK : wait_until(word, value, {});
}

int kavo_futex_wait_timed(const void* word, uint32_t value, uint64_t timeout_us) {
  return wait_until(word, value, deadline_after(timeout_us));
}

int kavo_futex_wait_cancellable(const void* word, uint32_t value) {
  return changes_soon(word, value) ? KAVO_EOK : wait_unless_exiting(word, value, {});
}

int kavo_futex_wait_cancellable_timed(const void* word, uint32_t value, uint64_t timeout_us) {
  return wait_unless_exiting(word, value, deadline_after(timeout_us));
}

int kavo_futex_wake(const void* word, int count) {
  return futex_wake(word, count, FutexScope::Process);
}

// The words do not change, so a wake can miss a thread that is just falling asleep: repeat it until
// every waiter has left.
void ravix::kavo_host::cancel_waits() {
  auto& cancellation = immortal<Cancellation>();
  cancellation.requested = true;
  for (;; std::this_thread::yield()) {
    const std::lock_guard lock(cancellation.mutex);
    if (cancellation.words.empty()) return;
    for (const void* word : cancellation.words) kavo_futex_wake(word, KAVO_FUTEX_WAKE_ALL);
  }
}

bool ravix::kavo_host::waits_cancelled() { return immortal<Cancellation>().requested; }

bool ravix::kavo_host::sleep_unless_exiting(uint64_t microseconds) {
  const uint32_t unchanging = 0;
  return kavo_futex_wait_cancellable_timed(&unchanging, 0, microseconds) != KAVO_ECANCEL;
}
