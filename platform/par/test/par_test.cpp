/*
 * Drives the ZAL_par calls with real threads: how many jobs run at once, whom they work for,
 * collecting, disabling and failed posts. A Job counts its runs and can be held in the middle of
 * one, and collect gathers jobs by their context. The Pool fixture starts and stops the library
 * around each test and counts workers by their log lines. The __wrap_ functions make one chosen
 * allocation or thread start fail on the test's own thread.
 */
#include "ZAL/par.h"

#include <gmock/gmock.h>

#include <array>
#include <atomic>
#include <optional>

#include "base/principal.h"
#include "platform_libs/libraries.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace ravix::test {
namespace {

// Counts down over this thread's allocations and thread starts; the one that reaches 0 fails.
thread_local int steps_to_failure = 0;

// At 0 nothing is due, and the first test keeps the count from going below it. From 3, two calls
// pass, the third fails and leaves 0, and later calls pass again.
bool fails_now() { return steps_to_failure > 0 && --steps_to_failure == 0; }

extern "C" {
// The linker's --wrap option sends calls of a symbol to __wrap_ and keeps the real one as __real_.
// The C++ functions go by their mangled names, which include the parameter types, so a changed
// signature needs new names here.
decltype(calloc) __real__ZN5ravix10rpc_callocEmm, __real__ZN5ravix16rpc_stack_callocEmm;
decltype(kavo_thread_create) __real_kavo_thread_create;

void* __wrap__ZN5ravix10rpc_callocEmm(size_t count, size_t size) {
  return fails_now() ? nullptr : __real__ZN5ravix10rpc_callocEmm(count, size);
}

void* __wrap__ZN5ravix16rpc_stack_callocEmm(size_t count, size_t size) {
  return fails_now() ? nullptr : __real__ZN5ravix16rpc_stack_callocEmm(count, size);
}

int __wrap_kavo_thread_create(kavo_thread_t* thread, const kavo_thread_attr_t* attr,
                              void (*entry)(void*), void* arg) {
  // thread_new_locked turns any result but KAVO_EOK into OMN_ERR_WORKERCREATE.
  return fails_now() ? KAVO_EMEM : __real_kavo_thread_create(thread, attr, entry, arg);
}
}

// Its address is the context of its jobs, so several posts of one Job are collected under one
// context, and it must outlive them all.
struct Job {
  [[nodiscard]] int post() {
    return ZAL_par_post([](void* self) { static_cast<Job*>(self)->run(); }, this);
  }

  void run() {
    ++started;
    EXPECT_TRUE(eventually([this] { return !held; }));
    ++finished;
  }

  std::atomic<bool> held = false;
  std::atomic<int> started = 0;
  std::atomic<int> finished = 0;
};

// Collects until `count` jobs with this context are back.
void collect(void* context, int count = 1) {
  // The call adds to `collected`, so it is zeroed only once, before the loop.
  for (int collected = 0; collected < count;) {
    ASSERT_EQ(ZAL_par_collect(&context, nullptr, 1, &collected), OMN_SUCCESS);
  }
}

class Pool : public testing::Test {
 protected:
  Pool() { EXPECT_EQ(pl_lib_init(_pl_ZAL_pool), OMN_SUCCESS); }
  ~Pool() override {
    // The deinit must come before the comparison, as it is what joins the last workers. `log_` is
    // a member, so it is there before the init and after the deinit.
    pl_lib_deinit(_pl_ZAL_pool);
    EXPECT_EQ(log_.count("joined"), workers_started());
  }

  // Relies on the text that thread_new_locked logs after a successful start, where its name comes
  // from __func__.
  size_t workers_started() const { return log_.count("thread_new_locked done"); }

  LogCapture log_;
};

TEST_F(Pool, RunsFourJobsAtOnceAndOneMoreForEachBlockedCaller) {
  Job job{.held = true};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(job.post(), OMN_SUCCESS);
  EXPECT_TRUE(eventually([&] { return job.started == 4; }));
  EXPECT_EQ(workers_started(), 4u);

  ZAL_par_block();
  // Now two jobs are pending, and a fifth worker takes one of them: `started` becomes 5, not 6.
  ASSERT_EQ(job.post(), OMN_SUCCESS);
  EXPECT_TRUE(eventually([&] { return job.started == 5; }));
  ZAL_par_unblock();

  job.held = false;
  collect(&job, 6);
  // Five workers are one over the limit of 4 again, so just one leaves when nothing is pending.
  EXPECT_TRUE(eventually([&] { return log_.count("thread_run: exiting") == 1; }));
}

// The worker that ran a job of the device's works for the callers again for the next job.
TEST_F(Pool, AJobWorksForWhomItsPosterWorked) {
  for (const Principal poster : {Principal::kDevice, Principal::kCallers, Principal::kDevice}) {
    std::optional<WorkingFor> principal;
    principal.emplace(poster);
    std::optional<Principal> seen;
    const auto note = [](void* context) {
      *static_cast<std::optional<Principal>*>(context) = current_principal();
    };
    ASSERT_EQ(ZAL_par_post(note, &seen), OMN_SUCCESS);
    // The job writes to `seen`, which lives on this stack, so it must be back before the round
    // ends.
    collect(&seen);
    EXPECT_EQ(seen, poster);
  }
  EXPECT_EQ(workers_started(), 1u);
  EXPECT_FALSE(works_for_device());
}

TEST_F(Pool, CollectTakesWhatHasFinishedAndWaitsForTheRest) {
  Job quick, slow{.held = true}, never_posted;
  void* const contexts[] = {&slow, &quick, &never_posted};
  std::array<int, 3> done{};
  int collected = 0;
  const auto collect_batch = [&] { return ZAL_par_collect(contexts, done.data(), 3, &collected); };
  ASSERT_EQ(quick.post(), OMN_SUCCESS);
  ASSERT_EQ(quick.post(), OMN_SUCCESS);
  ASSERT_TRUE(eventually([&] { return log_.count("completed") == 2; }));
  ASSERT_EQ(slow.post(), OMN_SUCCESS);

  EXPECT_EQ(collect_batch(), OMN_SUCCESS);
  // `collected` counts jobs and `done` marks contexts: both quick jobs share index 1, which gives
  // 2 and a single 1.
  EXPECT_EQ(collected, 2);
  EXPECT_THAT(done, testing::ElementsAre(0, 1, 0));

  const KavoThread releaser([&] { slow.held = false; });
  EXPECT_EQ(collect_batch(), OMN_SUCCESS);
  EXPECT_EQ(slow.finished, 1);

  // Nothing posted is left to wait for, so the call fails instead of blocking, and the total stays
  // at 2 + 1 = 3.
  EXPECT_EQ(collect_batch(), OMN_ERR_NOWORK);
  EXPECT_EQ(collected, 3);
  EXPECT_TRUE(log_.contains("no matching pending jobs, collect would deadlock"));
}

TEST_F(Pool, AJobPostedJustBeforeTheDisableStillRuns) {
  Job job;
  for (int round = 1; round <= 50; ++round) {
    // In every other round the worker is parked, and not new, when the job comes.
    if (round % 2 == 0) {
      Job warm_up;
      ASSERT_EQ(warm_up.post(), OMN_SUCCESS);
      collect(&warm_up);
    }
    ASSERT_EQ(job.post(), OMN_SUCCESS);
    ZAL_par_disable();
    // Checked without waiting: the job must have run by the time the disable returns.
    ASSERT_EQ(job.finished, round);
    EXPECT_EQ(job.post(), OMN_ERR_EXITING);
    ZAL_par_enable();
  }
}

// A chain of jobs, each of which posts the next and waits for it.
void descend(void* context) {
  // A copy of its own, whose address is the next job's context. It stays valid because collect
  // waits for that job. From 7, the direct call posts 6, and so on down to 1, which posts nothing:
  // six jobs in a chain.
  int depth = *static_cast<int*>(context) - 1;
  if (depth == 0) return;
  ZAL_par_block();
  EXPECT_EQ(ZAL_par_post(descend, &depth), OMN_SUCCESS);
  collect(&depth);
  ZAL_par_unblock();
}

TEST_F(Pool, JobsThatWaitForJobsDoNotStarveIt) {
  // Four chains can have far more than 4 jobs waiting for one another, so they finish only if
  // blocked callers make room for more workers.
  race(4, [](int) {
    for (int round = 0; round < 3; ++round) {
      int depth = 7;
      descend(&depth);
    }
  });
}

TEST_F(Pool, AFailedPostQueuesNothing) {
  Job job;
  const int codes[] = {OMN_ERR_NOWORK, OMN_ERR_NOMEMORY, OMN_ERR_NOMEMORY, OMN_ERR_WORKERCREATE};
  for (int step = 0; step < 4; ++step) {
    // The first post fails before it reaches thread_new_locked, which is why only three log lines
    // are expected. The next three fail there in turn: at the worker's record, its stack and its
    // thread.
    steps_to_failure = step + 1;
    EXPECT_EQ(job.post(), codes[step]);
  }
  EXPECT_EQ(log_.count("ZAL_par_post: Unable to create thread"), 3u);

  ASSERT_EQ(job.post(), OMN_SUCCESS);
  ZAL_par_disable();
  // A job left queued by a failed post would have run as well and made this more than 1.
  EXPECT_EQ(job.finished, 1);
}

TEST(PoolSemaphore, StartsAtOneAndIsClosedOnce) {
  kavo_sem_t* semaphore = nullptr;
  EXPECT_EQ(ZAL_par_sem_init(nullptr), OMN_ERR_BADPTR);
  ASSERT_EQ(ZAL_par_sem_init(&semaphore), OMN_SUCCESS);
  // Returns at once only because the count starts at 1; from 0 it would block the test.
  ZAL_par_sem_down(semaphore);
  EXPECT_EQ(kavo_sem_get_val(semaphore), 0u);
  EXPECT_EQ(ZAL_par_sem_close(&semaphore), OMN_SUCCESS);
  EXPECT_EQ(ZAL_par_sem_close(&semaphore), OMN_ERR_BADPTR);
}

}  // namespace
}  // namespace ravix::test
