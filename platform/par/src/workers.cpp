// The life of a worker: started by a post, parked between jobs, and joined by whoever comes next.
#include "base/arithmetic.h"
#include "base/error.h"
#include "base/thread.h"
#include "base/work_not_run.h"
#include "pool.h"

namespace ravix::par {
namespace {

// Jobs run on this stack too, so it bounds how deep a job may call.
constexpr uint32_t kStackSize = 8 * kKiB;

// A worker has one set of links, so it must come off its present list before it joins another.
void move_to(List<par_thread>& list, par_thread& worker) {
  worker.unlink();
  list.push_back(worker);
}

// Entered and left with the mutex held. An order given between the unlock and the wait is not
// lost: the word is then no longer kPark, and the wait ends at once.
void park(par_thread& self) {
  move_to(pool.threadsfree, self);
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "waiting %p %d", &self, pool.disabled);
  {
    ScopedUnlock unlocked(pool.mutex);
    wait_while(self.jobstart, kPark);
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "woke %p", &self);
}

// A job works for whom its poster worked, on whichever worker takes it, and the worker is its own
// again after.
void run_as_posted(const par_job& job) {
  const WorkingFor principal(job.principal);
  if (principal.engaged()) return job.fn(job.context);
  // The job still counts as completed: run_pending_jobs sets `done` whether or not `fn` ran.
  note_work_not_run(job.principal);
  RAVIX_LOG(ZAL_LOG_ERROR, "job %p not run: it could not work for its poster's principal", &job);
}

void run_pending_jobs(par_thread& self) {
  while (par_job* job = pool.pending.pop_front()) {
    self.job = job;
    {
      ScopedUnlock unlocked(pool.mutex);
      run_as_posted(*job);
    }
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "completed %p", job);
    self.job = nullptr;
    pool.completed.push_back(*job);
    // Comes after the push, under the same hold of the mutex, so whoever sees `done` and takes the
    // mutex finds the job in `completed`. The worker does not touch the job after this.
    store_and_wake(job->done, 1);
  }
}

// Read under the same hold of the mutex that lowers `running`. With a limit of 4 and 5 running,
// the first worker here leaves and makes it 4, so the next one stays.
bool must_leave(const par_thread& self) {
  return self.jobstart == kLeave || pool.running > pool.limit || pool.disabled;
}

// A worker leaves only when nothing is pending, so no job is ever left behind.
void thread_run(void* record) {
  par_thread& self = *static_cast<par_thread*>(record);
  ScopedLock lock(pool.mutex);
  do {
    // A new worker parks here too, unless an order reached it before it first got the mutex.
    if (self.jobstart == kPark) park(self);
    // kWork is used up, so the next pass parks. kLeave stays, for must_leave to see once the
    // pending jobs have run.
    if (self.jobstart == kWork) self.jobstart = kPark;
    move_to(pool.threadsactive, self);
    run_pending_jobs(self);
  } while (!must_leave(self));

  move_to(pool.threadsgc, self);
  --pool.running;
  store_and_wake(pool.worker_left, 1);
  // From here threads_gc may take the record, but it joins the thread before it frees the record,
  // so the log line can still read `self`.
  lock.unlock();
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: exiting tidK 0x%x, stack ptr 0x%p\n", __func__, self.tid,
            self.stack.get());
}

RpcPtr<par_thread> take_departed_worker() {
  ScopedLock lock(pool.mutex);
  return RpcPtr<par_thread>(pool.threadsgc.pop_front());
}

}  // namespace

int thread_new_locked() {
  auto worker = rpc_make<par_thread>();
  if (!worker) return fail(OMN_ERR_NOMEMORY);
  worker->stack = stack_make_array<std::byte>(kStackSize);
  if (!worker->stack) return fail(OMN_ERR_NOMEMORY);

  const ThreadOptions options{"ZAL_par_thread_", worker->stack.get(), kStackSize, kServicePriority};
  // The new thread first waits for the mutex, which the caller holds, so it cannot touch the lists
  // before it is counted and listed below. On failure `worker` still owns the record and the stack
  // and frees both.
  if (start_thread_for_callers(worker->tid, options, thread_run, worker.get()) != KAVO_EOK) {
    return fail(OMN_ERR_WORKERCREATE);
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "%s done with tidK 0x%x, stack ptr 0x%p for size %u", __func__,
            worker->tid, worker->stack.get(), kStackSize);
  ++pool.running;
  pool.threadsfree.push_back(*worker.release());
  return OMN_SUCCESS;
}

void wake_parked_workers_locked() {
  for (par_thread& worker : pool.threadsfree) {
    // An order already given, such as kLeave, must not be overwritten with kWork.
    if (worker.jobstart != kPark) {
      RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "jobstart = 1, not waking.. %p\n", &worker);
      continue;
    }
    RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "waking.. %p\n", &worker);
    move_to(pool.threadsactive, worker);
    store_and_wake(worker.jobstart, kWork, 1);
  }
}

void dismiss_workers_locked() {
  while (const int count = pool.running) {
    for (List<par_thread>* workers : {&pool.threadsfree, &pool.threadsactive}) {
      for (par_thread& worker : *workers) store_and_wake(worker.jobstart, kLeave, 1);
    }
    // Cleared with the mutex held, as workers set it with the mutex held: a departure after the
    // unlock ends the wait. If 3 run and 2 leave before the mutex is back, the next round counts 1
    // and orders it again.
    pool.worker_left = 0;
    RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "waiting for disable %d", count);
    ScopedUnlock unlocked(pool.mutex);
    wait_while(pool.worker_left, 0);
    RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "done waiting for disable %d", count);
  }
}

void threads_gc() {
  // One worker at a time, so that the mutex is free during each join. An empty list gives null and
  // ends the loop.
  while (const RpcPtr<par_thread> worker = take_departed_worker()) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "joining %p %x", worker.get(), worker->tid);
    kavo_thread_join(worker->tid, nullptr);
    RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "joined %p\n", worker.get());
  }
}

}  // namespace ravix::par
