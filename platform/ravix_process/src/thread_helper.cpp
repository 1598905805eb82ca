#include "thread_helper.h"

#include "ZAL/par.h"
#include "base/error.h"
#include "base/lock.h"
#include "ravix_process/drivers.h"
#include "ravix_process/process.h"

namespace ravix {
namespace {

constexpr uint32_t kJobCount = 32;

struct uthread_job {
  uprocess* proc;
  Caller caller;
};

// The jobs form a ring. The first keeps its slot until its thread has been created.
struct Helper {
  Mutex mutex;           // guards all but `jobs` itself, which only the start-up thread changes
  kavo_sem_t wakeups{};  // one for each job, and one for each request to stop
  uthread_job* jobs = nullptr;  // while started
  uint32_t first = 0;
  uint32_t posted = 0;
  bool accepting = false;
};

constinit Helper uHelper;

// nullptr when it was woken to stop.
const uthread_job* wait_for_job() {
  kavo_sem_down(&uHelper.wakeups);
  ScopedLock lock(uHelper.mutex);
  if (uHelper.posted > 0) return &uHelper.jobs[uHelper.first];
  uHelper.accepting = false;
  return nullptr;
}

void finish_job() {
  ScopedLock lock(uHelper.mutex);
  uHelper.first = (uHelper.first + 1) % kJobCount;
  --uHelper.posted;
}

void run_job(const uthread_job& job) {
  const uint32_t tid = job.caller.tid_word & kThreadIdMask;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "ravix_uthread_dispatch new thread tidA: %d", tid);
  const int code =
      process_marked_exiting() ? OMN_ERR_EXITING : ravix_uthread_create(*job.proc, job.caller);
  if (code == OMN_SUCCESS) return;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s: thread create failed for tidA %d", code,
            "ravix_uthread_helper", tid);
  thread_queue().invoke(ThreadQueue::FailCaller, job.caller.tid_word, code);
}

void ravix_uthread_helper(void*) {
  while (const uthread_job* job = wait_for_job()) {
    run_job(*job);
    finish_job();
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "No job posted! %s exiting", __func__);
}

void release_jobs() {
  kavo_sem_destroy(&uHelper.wakeups);
  free(std::exchange(uHelper.jobs, nullptr));
}

int start_helper() {
  if (uHelper.jobs) return fail(OMN_ERR_NOTREADY);
  uHelper.jobs = malloc_make_array<uthread_job>(kJobCount).release();
  if (!uHelper.jobs) return fail(OMN_ERR_NOMEMORY);
  kavo_sem_init_val(&uHelper.wakeups, 0);

  const int code = ZAL_par_post(ravix_uthread_helper, &uHelper);
  if (code != OMN_SUCCESS) release_jobs();
  ScopedLock lock(uHelper.mutex);
  uHelper.accepting = code == OMN_SUCCESS;
  return code;
}

}  // namespace

int ravix_uthread_helper_init() {
  if (const int code = start_helper()) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed", code, __func__);
    return code;
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "%s complete", __func__);
  return OMN_SUCCESS;
}

int ravix_uthread_helper_post(uprocess& proc, const Caller& caller) {
  ScopedLock lock(uHelper.mutex);
  if (!uHelper.accepting || uHelper.posted == kJobCount) return OMN_ERR_TIMEOUT;
  uHelper.jobs[(uHelper.first + uHelper.posted++) % kJobCount] = {&proc, caller};
  kavo_sem_up(&uHelper.wakeups);
  return OMN_SUCCESS;
}

void ravix_uthread_helper_stop() {
  if (uHelper.jobs) kavo_sem_up(&uHelper.wakeups);
}

void ravix_uthread_helper_deinit() {
  if (!uHelper.jobs) return;
  ravix_uthread_helper_stop();
  void* const job = &uHelper;
  int collected = 0;
  ZAL_par_collect(&job, nullptr, 1, &collected);
  release_jobs();
}

}  // namespace ravix
