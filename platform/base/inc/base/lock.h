// Kavo's mutexes as types, and the scopes that hold them.
#pragma once

#include "kavo/sync.h"

namespace ravix {

// A zero-filled or default-constructed mutex is ready for use, and has nothing to release.
template <auto Lock, auto TryLock, auto Unlock>
class BasicMutex {
 public:
  constexpr BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() { Lock(&mutex_); }
  [[nodiscard]] bool try_lock() { return TryLock(&mutex_) == KAVO_EOK; }
  void unlock() { Unlock(&mutex_); }
  [[nodiscard]] bool held_by_caller() const { return kavo_mutex_is_owner(&mutex_) != 0; }
  [[nodiscard]] kavo_mutex_t* native() { return &mutex_; }

 private:
  kavo_mutex_t mutex_{};
};

using Mutex = BasicMutex<kavo_mutex_lock, kavo_mutex_try_lock, kavo_mutex_unlock>;
using RecursiveMutex = BasicMutex<kavo_rmutex_lock, kavo_rmutex_try_lock, kavo_rmutex_unlock>;
using PiMutex = BasicMutex<kavo_pimutex_lock, kavo_pimutex_try_lock, kavo_pimutex_unlock>;

// Holds a mutex until the scope ends, or until unlock().
template <typename M>
class [[nodiscard]] ScopedLock {
 public:
  explicit ScopedLock(M& mutex) : mutex_(&mutex) { mutex.lock(); }
  ~ScopedLock() { unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void unlock() {
    if (mutex_) mutex_->unlock();
    mutex_ = nullptr;
  }

 private:
  M* mutex_;
};

// Lets go of a held mutex for one scope, around a wait or a call into another component.
template <typename M>
class [[nodiscard]] ScopedUnlock {
 public:
  explicit ScopedUnlock(M& mutex) : mutex_(mutex) { mutex_.unlock(); }
  ~ScopedUnlock() { mutex_.lock(); }
  ScopedUnlock(const ScopedUnlock&) = delete;
  ScopedUnlock& operator=(const ScopedUnlock&) = delete;

 private:
  M& mutex_;
};

}  // namespace ravix
