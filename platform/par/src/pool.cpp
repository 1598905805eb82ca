// Posting and collecting jobs, and the pool's own life.
#include "pool.h"

#include "base/error.h"
#include "base/work_not_run.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace par {

constinit par_pool pool;

namespace {

// The jobs that a collector asks for.
struct Batch {
  void* const* contexts;
  int* done;  // may be nullptr
  int count;

  // Whether the job belongs to the batch; if it does, it is ticked off.
  [[nodiscard]] bool claim(const par_job& job) const {
    for (int i = 0; i < count; ++i) {
      if (contexts[i] != job.context) continue;
      if (done && done[i] == 0) done[i] = 1;
      return true;
    }
    return false;
  }

  [[nodiscard]] bool awaits(const par_job& job) const {
    for (int i = 0; i < count; ++i) {
      if (contexts[i] == job.context && !(done && done[i] != 0)) return true;
    }
    return false;
  }
};

RpcPtr<par_job> new_job_locked() {
  if (par_job* spare = pool.spare.pop_front()) return RpcPtr<par_job>(spare);
  auto job = rpc_make<par_job>();
  if (!job) crash_on_err_code(OMN_ERR_NOMEMORY);
  return job;
}

int queue_job(ZAL_par_fn fn, void* context) {
  ScopedLock lock(pool.mutex);
  if (pool.disabled) return fail(OMN_ERR_EXITING);
  RpcPtr<par_job> job = new_job_locked();
  if (!job) return fail(OMN_ERR_NOWORK);

  if (pool.running < pool.limit && pool.threadsfree.empty()) {
    if (const int code = thread_new_locked()) {
      RAVIX_LOG(ZAL_LOG_ERROR, "%s: Unable to create thread", "ZAL_par_post");
      return code;
    }
  }

  job->fn = fn;
  job->context = context;
  job->principal = current_principal();
  job->done = 0;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "posting %p", job.get());
  pool.pending.push_back(*job.release());
  wake_parked_workers_locked();
  return OMN_SUCCESS;
}

int take_completed_locked(const Batch& batch) {
  int taken = 0;
  for (par_job& job : pool.completed) {
    if (!batch.claim(job)) continue;
    RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "collected %p\n", &job);
    job.unlink();
    pool.spare.push_back(job);
    ++taken;
  }
  return taken;
}

const par_job* find_unfinished_locked(const Batch& batch) {
  for (const par_job& job : pool.pending) {
    if (batch.awaits(job)) return &job;
  }
  for (const par_thread& worker : pool.threadsactive) {
    if (worker.job && batch.awaits(*worker.job)) return worker.job;
  }
  return nullptr;
}

// How many jobs were taken; 0 when there was none to wait for.
int wait_and_take(const Batch& batch) {
  ScopedLock lock(pool.mutex);
  for (;;) {
    if (const int taken = take_completed_locked(batch)) return taken;
    const par_job* const job = find_unfinished_locked(batch);
    if (!job) return 0;
    ScopedUnlock unlocked(pool.mutex);
    wait_while(job->done, 0);
  }
}

// The pool is ready without being made, so it may be used before its library starts.
int pool_init() { return OMN_SUCCESS; }

// Leaves the pool as it was before its first use.
void pool_deinit() {
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "pool_dtor start\n");
  ZAL_par_disable();

  ScopedLock lock(pool.mutex);
  for (List<par_job>* jobs : {&pool.pending, &pool.completed, &pool.spare}) {
    while (par_job* job = jobs->pop_front()) rpc_free(job);
  }
  pool.limit = kDefaultLimit;
  pool.disabled = false;
  lock.unlock();
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "pool_dtor end\n");
}

}  // namespace

extern "C" {

int ZAL_par_post(ZAL_par_fn fn, void* context) {
  if (const int code = queue_job(fn, context)) {
    note_work_not_run(current_principal());
    return code;
  }
  threads_gc();
  return OMN_SUCCESS;
}

int ZAL_par_collect(void* const* contexts, int* done, int count, int* collected) {
  const int taken = wait_and_take({contexts, done, count});
  if (taken == 0) RAVIX_LOG(ZAL_LOG_ERROR, "no matching pending jobs, collect would deadlock");
  *collected += taken;
  threads_gc();
  return taken > 0 ? OMN_SUCCESS : OMN_ERR_NOWORK;
}

void ZAL_par_block() {
  ScopedLock lock(pool.mutex);
  ++pool.limit;
}

void ZAL_par_unblock() {
  ScopedLock lock(pool.mutex);
  --pool.limit;
}

void ZAL_par_disable() {
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "ZAL_par_disable");
  ScopedLock lock(pool.mutex);
  pool.disabled = true;
  dismiss_workers_locked();
  lock.unlock();
  threads_gc();
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "done ZAL_par_disable");
}

void ZAL_par_enable() {
  ScopedLock lock(pool.mutex);
  pool.disabled = false;
}
}

}  // namespace par

RAVIX_PLATFORM_LIBRARY(ZAL_pool, par::pool_init, par::pool_deinit)

}  // namespace ravix
