// Signals and semaphores.
//
// Each is one 64-bit word: the value, which is also the futex, in the low half, and the number of
// sleepers in the high half. A waker so learns from its one atomic operation whether to enter the
// kernel, and never touches an object that a woken thread may already have destroyed.
#include <atomic>

#include "chip/futex.h"
#include "deadline.h"
#include "kavo/sync.h"
#include "spin.h"

using namespace ravix::chip;

namespace {

constexpr uint64_t kOneSleeper = uint64_t{1} << 32;

uint32_t value_of(uint64_t state) { return static_cast<uint32_t>(state); }
uint32_t load_value(const uint64_t& state) {
  return value_of(__atomic_load_n(&state, __ATOMIC_ACQUIRE));
}

// Sleeps unless the value has moved on from `seen`. False once the deadline has passed.
bool sleep_on(uint64_t& state, uint32_t seen, Deadline deadline = {}) {
  std::atomic_ref(state).fetch_add(kOneSleeper, std::memory_order_relaxed);
  const bool in_time = futex_sleep(&state, seen, FutexScope::Process, deadline);
  std::atomic_ref(state).fetch_sub(kOneSleeper, std::memory_order_relaxed);
  return in_time;
}

void wake_sleepers(const uint64_t* state, uint64_t before, int count) {
  if (before >= kOneSleeper) futex_wake(state, count, FutexScope::Process);
}

int wait_for_bits(kavo_signal_t* signal, uint32_t mask, int mode, uint32_t& found,
                  Deadline deadline) {
  for (bool in_time = true;; in_time = sleep_on(signal->state, found, deadline)) {
    found = load_value(signal->state);
    if (mode == KAVO_SIGNAL_WAIT_ALL ? (found & mask) == mask : (found & mask) != 0)
      return KAVO_EOK;
    if (!in_time) return KAVO_ETIMEDOUT;
  }
}

}  // namespace

void kavo_signal_init(kavo_signal_t* signal) { *signal = {}; }
void kavo_signal_destroy(kavo_signal_t*) {}

void kavo_signal_set(kavo_signal_t* signal, uint32_t mask) {
  const uint64_t before = std::atomic_ref(signal->state).fetch_or(mask, std::memory_order_acq_rel);
  wake_sleepers(&signal->state, before, KAVO_FUTEX_WAKE_ALL);
}

void kavo_signal_clear(kavo_signal_t* signal, uint32_t mask) {
  std::atomic_ref(signal->state).fetch_and(~uint64_t{mask}, std::memory_order_acq_rel);
}

uint32_t kavo_signal_get(const kavo_signal_t* signal) { return load_value(signal->state); }

uint32_t kavo_signal_wait(kavo_signal_t* signal, uint32_t mask, int mode) {
  uint32_t found = 0;
  wait_for_bits(signal, mask, mode, found, {});
  return found;
}

int kavo_signal_wait_timed(kavo_signal_t* signal, uint32_t mask, int mode, uint32_t* found,
                           uint64_t timeout_us) {
  return wait_for_bits(signal, mask, mode, *found, ravix::kavo_host::deadline_after(timeout_us));
}

void kavo_sem_init(kavo_sem_t* sem) { kavo_sem_init_val(sem, 1); }
void kavo_sem_init_val(kavo_sem_t* sem, uint32_t count) { sem->state = count; }
void kavo_sem_destroy(kavo_sem_t*) {}

int kavo_sem_try_down(kavo_sem_t* sem) {
  const std::atomic_ref state(sem->state);
  for (uint64_t seen = state.load(std::memory_order_relaxed); value_of(seen) != 0;) {
    if (state.compare_exchange_weak(seen, seen - 1, std::memory_order_acquire)) return KAVO_EOK;
  }
  return KAVO_EFAILED;
}

void kavo_sem_down(kavo_sem_t* sem) {
  const auto taken = [sem] { return kavo_sem_try_down(sem) == KAVO_EOK; };
  if (ravix::kavo_host::spinner.spin_until(taken)) return;
  while (!taken()) sleep_on(sem->state, 0);
}

void kavo_sem_up(kavo_sem_t* sem) { kavo_sem_add(sem, 1); }

void kavo_sem_add(kavo_sem_t* sem, uint32_t count) {
  const uint64_t before = std::atomic_ref(sem->state).fetch_add(count, std::memory_order_release);
  wake_sleepers(&sem->state, before, count == 1 ? 1 : KAVO_FUTEX_WAKE_ALL);
}

uint32_t kavo_sem_get_val(const kavo_sem_t* sem) { return load_value(sem->state); }
