// Mutexes and condition variables. Priorities are not scheduled by, so there is none to inherit.
#include <atomic>

#include "chip/futex.h"
#include "kavo/sync.h"
#include "thread_record.h"

using namespace ravix::chip;
using ravix::kavo_host::current_thread_id;

namespace {

enum State : uint32_t { kFree = 0, kHeld = 1, kHeldWithSleepers = 2 };

// Most critical sections of the shell end sooner than a sleep could begin.
constexpr int kSpins = 100;

bool try_acquire(kavo_mutex_t* mutex) {
  uint32_t expected = kFree;
  return std::atomic_ref(mutex->state)
      .compare_exchange_strong(expected, kHeld, std::memory_order_acquire);
}

[[gnu::noinline]] void acquire_contended(kavo_mutex_t* mutex) {
  const std::atomic_ref state(mutex->state);
  for (int spin = 0; spin < kSpins; ++spin) {
    __builtin_ia32_pause();
    if (state.load(std::memory_order_relaxed) == kFree && try_acquire(mutex)) return;
  }
  while (state.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
    futex_sleep(&mutex->state, kHeldWithSleepers, FutexScope::Process);
  }
}

void set_owner(kavo_mutex_t* mutex, kavo_thread_t owner) {
  std::atomic_ref(mutex->owner).store(owner, std::memory_order_relaxed);
}

bool reenter(kavo_mutex_t* mutex) {
  if (!kavo_mutex_is_owner(mutex)) return false;
  ++mutex->depth;
  return true;
}

}  // namespace

void kavo_mutex_init(kavo_mutex_t* mutex) { *mutex = {}; }
void kavo_mutex_destroy(kavo_mutex_t*) {}

void kavo_mutex_lock(kavo_mutex_t* mutex) {
  if (!try_acquire(mutex)) [[unlikely]]
    acquire_contended(mutex);
  set_owner(mutex, current_thread_id());
}

int kavo_mutex_try_lock(kavo_mutex_t* mutex) {
  if (!try_acquire(mutex)) return KAVO_EFAILED;
  set_owner(mutex, current_thread_id());
  return KAVO_EOK;
}

void kavo_mutex_unlock(kavo_mutex_t* mutex) {
  set_owner(mutex, 0);
  if (std::atomic_ref(mutex->state).exchange(kFree, std::memory_order_release) ==
      kHeldWithSleepers) {
    futex_wake(&mutex->state, 1, FutexScope::Process);
  }
}

int kavo_mutex_is_owner(const kavo_mutex_t* mutex) {
  return __atomic_load_n(&mutex->owner, __ATOMIC_RELAXED) == current_thread_id();
}

void kavo_rmutex_init(kavo_mutex_t* mutex) { kavo_mutex_init(mutex); }
void kavo_rmutex_destroy(kavo_mutex_t* mutex) { kavo_mutex_destroy(mutex); }

void kavo_rmutex_lock(kavo_mutex_t* mutex) {
  if (!reenter(mutex)) kavo_mutex_lock(mutex);
}

int kavo_rmutex_try_lock(kavo_mutex_t* mutex) {
  return reenter(mutex) ? KAVO_EOK : kavo_mutex_try_lock(mutex);
}

void kavo_rmutex_unlock(kavo_mutex_t* mutex) {
  if (mutex->depth > 0) {
    --mutex->depth;
  } else {
    kavo_mutex_unlock(mutex);
  }
}

void kavo_pimutex_init(kavo_mutex_t* mutex) { kavo_mutex_init(mutex); }
void kavo_pimutex_destroy(kavo_mutex_t* mutex) { kavo_mutex_destroy(mutex); }
void kavo_pimutex_lock(kavo_mutex_t* mutex) { kavo_mutex_lock(mutex); }
int kavo_pimutex_try_lock(kavo_mutex_t* mutex) { return kavo_mutex_try_lock(mutex); }
void kavo_pimutex_unlock(kavo_mutex_t* mutex) { kavo_mutex_unlock(mutex); }

void kavo_cond_init(kavo_cond_t* cond) { *cond = {}; }
void kavo_cond_destroy(kavo_cond_t*) {}

void kavo_cond_wait(kavo_cond_t* cond, kavo_mutex_t* mutex) {
  const uint32_t sequence = std::atomic_ref(cond->sequence).load(std::memory_order_relaxed);
  const uint32_t depth = mutex->depth;
  mutex->depth = 0;
  kavo_mutex_unlock(mutex);
  kavo_futex_wait(&cond->sequence, sequence);
  kavo_mutex_lock(mutex);
  mutex->depth = depth;
}

void kavo_cond_signal(kavo_cond_t* cond) {
  std::atomic_ref(cond->sequence).fetch_add(1, std::memory_order_release);
  kavo_futex_wake(&cond->sequence, 1);
}

void kavo_cond_broadcast(kavo_cond_t* cond) {
  std::atomic_ref(cond->sequence).fetch_add(1, std::memory_order_release);
  kavo_futex_wake(&cond->sequence, KAVO_FUTEX_WAKE_ALL);
}
