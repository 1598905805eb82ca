// A word that threads sleep on until another thread changes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "kavo/sync.h"

namespace ravix {

using FutexWord = std::atomic<uint32_t>;
static_assert(sizeof(FutexWord) == 4 && FutexWord::is_always_lock_free);

inline void wait_while(const FutexWord& word, uint32_t value) { kavo_futex_wait(&word, value); }

// The word is not touched after the store, so a waiter may free it as soon as it wakes.
inline void store_and_wake(FutexWord& word, uint32_t value, int waiters = KAVO_FUTEX_WAKE_ALL) {
  word.store(value, std::memory_order_release);
  kavo_futex_wake(&word, waiters);
}

}  // namespace ravix
