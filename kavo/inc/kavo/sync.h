// Mutexes, condition variables, semaphores, signals and futex words.
//
// None of these allocates, and none enters the kernel unless it has to wait or to wake someone.
// A thread may destroy an object as soon as its own wait on it has returned.
#pragma once

#include "kavo/types.h"

KAVO_BEGIN_DECLS

// A zero-filled mutex is a valid unlocked one.
typedef struct kavo_mutex {
  uint32_t state;
  kavo_thread_t owner;
  uint32_t depth;
} kavo_mutex_t;

void kavo_mutex_init(kavo_mutex_t* mutex);
void kavo_mutex_destroy(kavo_mutex_t* mutex);
void kavo_mutex_lock(kavo_mutex_t* mutex);
int kavo_mutex_try_lock(kavo_mutex_t* mutex);  // KAVO_EOK when taken
void kavo_mutex_unlock(kavo_mutex_t* mutex);
// Non-zero when the calling thread holds the mutex, whichever kind it is.
int kavo_mutex_is_owner(const kavo_mutex_t* mutex);

// Recursive mutexes.
void kavo_rmutex_init(kavo_mutex_t* mutex);
void kavo_rmutex_destroy(kavo_mutex_t* mutex);
void kavo_rmutex_lock(kavo_mutex_t* mutex);
int kavo_rmutex_try_lock(kavo_mutex_t* mutex);
void kavo_rmutex_unlock(kavo_mutex_t* mutex);

// Priority-inheritance mutexes.
void kavo_pimutex_init(kavo_mutex_t* mutex);
void kavo_pimutex_destroy(kavo_mutex_t* mutex);
void kavo_pimutex_lock(kavo_mutex_t* mutex);
int kavo_pimutex_try_lock(kavo_mutex_t* mutex);
void kavo_pimutex_unlock(kavo_mutex_t* mutex);

// A zero-filled condition variable is valid. Waiters test their condition in a loop.
typedef struct kavo_cond {
  uint32_t sequence;
} kavo_cond_t;

void kavo_cond_init(kavo_cond_t* cond);
void kavo_cond_destroy(kavo_cond_t* cond);
void kavo_cond_wait(kavo_cond_t* cond, kavo_mutex_t* mutex);
void kavo_cond_signal(kavo_cond_t* cond);
void kavo_cond_broadcast(kavo_cond_t* cond);

typedef struct kavo_sem {
  uint64_t state __attribute__((aligned(8)));
} kavo_sem_t;

void kavo_sem_init(kavo_sem_t* sem);  // with a count of 1
void kavo_sem_init_val(kavo_sem_t* sem, uint32_t count);
void kavo_sem_destroy(kavo_sem_t* sem);
void kavo_sem_down(kavo_sem_t* sem);
int kavo_sem_try_down(kavo_sem_t* sem);  // KAVO_EOK when taken
void kavo_sem_up(kavo_sem_t* sem);
void kavo_sem_add(kavo_sem_t* sem, uint32_t count);
uint32_t kavo_sem_get_val(const kavo_sem_t* sem);

// A signal is a sticky mask of 32 bits: a wait does not clear what it found.
typedef struct kavo_signal {
  uint64_t state __attribute__((aligned(8)));
} kavo_signal_t;

#define KAVO_SIGNAL_WAIT_ANY 0
#define KAVO_SIGNAL_WAIT_ALL 1

void kavo_signal_init(kavo_signal_t* signal);
void kavo_signal_destroy(kavo_signal_t* signal);
void kavo_signal_set(kavo_signal_t* signal, uint32_t mask);
void kavo_signal_clear(kavo_signal_t* signal, uint32_t mask);
uint32_t kavo_signal_get(const kavo_signal_t* signal);
// Returns all the bits that were set when the wait ended.
uint32_t kavo_signal_wait(kavo_signal_t* signal, uint32_t mask, int mode);
// KAVO_EOK or KAVO_ETIMEDOUT; either way `*found` gets the bits that were set.
int kavo_signal_wait_timed(kavo_signal_t* signal, uint32_t mask, int mode, uint32_t* found,
                           uint64_t timeout_us);

#define KAVO_FUTEX_WAKE_ALL 0x7fffffff

// Waits while the 32-bit `*word` equals `value`, and returns KAVO_EOK only once it differs. The
// waker changes the word (with release order) and then calls kavo_futex_wake.
int kavo_futex_wait(const void* word, uint32_t value);
// The same, but gives KAVO_ECANCEL once the PD is exiting.
int kavo_futex_wait_cancellable(const void* word, uint32_t value);
// The same, but gives KAVO_ETIMEDOUT after `timeout_us`.
int kavo_futex_wait_timed(const void* word, uint32_t value, uint64_t timeout_us);
// Both: KAVO_ETIMEDOUT after `timeout_us`, or KAVO_ECANCEL once the PD is exiting.
int kavo_futex_wait_cancellable_timed(const void* word, uint32_t value, uint64_t timeout_us);
// Returns how many waiters were woken. The word is not read.
int kavo_futex_wake(const void* word, int count);

KAVO_END_DECLS
