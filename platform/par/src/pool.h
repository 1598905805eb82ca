// The worker pool's state, shared by its two halves: the jobs and the workers that run them.
#pragma once

#include <cstddef>

#include "ZAL/par.h"
#include "base/futex.h"
#include "base/heap.h"
#include "base/lock.h"
#include "base/principal.h"
#include "zlist/zlist.h"

namespace ravix::par {

inline constexpr int kDefaultLimit = 4;

struct par_job : ListNode<> {
  ZAL_par_fn fn = nullptr;
  void* context = nullptr;
  Principal principal = Principal::kCallers;  // the poster's, which the job works for
  FutexWord done = 0;
};

// The values of a worker's jobstart word.
enum Order : uint32_t { kPark = 0, kWork = 1, kLeave = 2 };

// A worker is on one of the pool's three lists from its start until it is joined.
struct par_thread : ListNode<> {
  StackPtr<std::byte[]> stack;
  kavo_thread_t tid = 0;
  FutexWord jobstart = kPark;
  par_job* job = nullptr;  // the one that it is running
};

struct par_pool {
  // Guards the pool and every job and worker. It is not held while a job runs or anyone waits.
  PiMutex mutex;
  int limit = kDefaultLimit;  // of `running`
  int running = 0;            // workers that have started and not yet left
  bool disabled = false;
  FutexWord worker_left = 0;

  List<par_job> pending;
  List<par_job> completed;
  List<par_job> spare;

  List<par_thread> threadsfree;    // parked
  List<par_thread> threadsactive;  // awake, or told to wake
  List<par_thread> threadsgc;      // gone, and waiting to be joined
};

extern par_pool pool;

// With the pool's mutex held.
[[nodiscard]] int thread_new_locked();
void wake_parked_workers_locked();
// Lets go of the mutex while it waits.
void dismiss_workers_locked();

// Joins and frees the workers that have left.
void threads_gc();

}  // namespace ravix::par
