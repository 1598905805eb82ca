#include "oem/loader.h"

#include "ZAL_utils/utils.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "base/futex.h"
#include "base/heap.h"
#include "base/lock.h"
#include "base/panic.h"
#include "oem/dynconfig.h"
#include "platform_libs/libraries.h"
#include "rtld/dl.h"
#include "sigverify/trust.h"

namespace ravix {
namespace {

constexpr uint32_t kStackSize = 8 * kKiB;
constexpr pl_lib_getter kStartOrder[] = {_pl_listener, _pl_sigverify, _pl_rtld, _pl_ZAL_pool};
constexpr pl_lib_getter kStopOrder[] = {_pl_rtld, _pl_sigverify, _pl_ZAL_pool, _pl_listener};

// Only the device's own files can leave the configuration out. What the application can bring
// about (a loan refused, a reverse call failed, a heap that could not grow, a job that did not
// start) ends a load without an answer, and the next check that waits for it loads it again.
constexpr uint32_t kLoading = 0;
constexpr uint32_t kEnded = 1;      // in force, or left out by the device's files
constexpr uint32_t kNotLoaded = 2;  // its last load ended without an answer
constinit FutexWord loadtcg_wait_fut = kLoading;

constinit Mutex join_mutex;       // guards these, and is held through the join
constinit void* stack = nullptr;  // until the thread has been joined
constinit kavo_thread_t tid{};
constinit bool stopping = false;  // no load starts from the library's stop to its next start

// Whether the device's files have answered, with the configuration in force or by leaving it out.
// Whatever the module said, it is no answer when something that another process can bring about
// failed meanwhile (a loan refused, a reverse call, a heap request): nothing of it is kept then.
bool read_configuration(const DeviceLoad& load, void*& module) {
  bool refused = false;
  module = dlopen_for_device(kOemConfigModule, RTLD_NOW, &refused);
  if (!module) return refused && !load.ran_into_failure();
  const int result = dynconfig_ParseOEMConfig(module);
  if (load.ran_into_failure()) {
    dynconfig_dtor();
    return false;
  }
  dynconfig_publish();
  if (result == 0) SigVerify_InitTCG();
  return true;
}

// The thread is the device's own load from here to its end, the close and fini functions too, and
// so is whatever it hands on: the threads that its code starts, the jobs that it posts, the
// callbacks and destructors that it registers. Their files come from the device alone, nothing that
// another open loaded is taken for them, and what they open meanwhile waits for nothing. Their
// failures are logged, but an open at the same time must report its own.
void loadtcg(void*) {
  const DeviceLoad load;
  void* module = nullptr;
  const bool answered = load.engaged() && read_configuration(load, module);
  if (!answered) {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s could not be loaded now, and is loaded again when it is needed",
              kOemConfigModule);
  }
  store_and_wake(loadtcg_wait_fut, answered ? kEnded : kNotLoaded);
  // The text belongs to the module. What it loaded is never another open's: that one loads its own.
  if (module) dlclose(module);
}

void join_loader() {
  ScopedLock lock(join_mutex);
  if (!stack) return;
  int status = 0;
  kavo_thread_join(tid, &status);
  rpc_free(std::exchange(stack, nullptr));
}

// Its own thread, which works for the device from its start, so that nothing of the load is the
// caller's, and the threads that it waits for are all free of the caller's. The caller joins it.
int start_loader() {
  RpcPtr<void> block(rpc_malloc(kStackSize));
  if (!block) return OMN_ERR_NOMEMORY;
  ScopedLock lock(join_mutex);
  if (stopping) return OMN_ERR_EXITING;
  loadtcg_wait_fut.store(kLoading, std::memory_order_relaxed);
  if (ravix_thread_create(loadtcg, nullptr, block.get(), kStackSize, "/rvxp/loadtcg", &tid) != 0) {
    loadtcg_wait_fut.store(kNotLoaded, std::memory_order_relaxed);
    return OMN_ERR_THREADCREATE;
  }
  stack = block.release();
  return OMN_SUCCESS;
}

// Waits for the load under way, if any, and gives what the last one ended with.
int await_load() {
  if (kavo_futex_wait_cancellable(&loadtcg_wait_fut, kLoading) != KAVO_EOK)
    return fail(OMN_ERR_WAITFAILED);
  join_loader();
  return OMN_SUCCESS;
}

int init() {
  {
    ScopedLock lock(join_mutex);
    stopping = false;
  }
  for (const pl_lib_getter library : kStartOrder) {
    if (pl_lib_init(library) != OMN_SUCCESS) return -1;
  }
  const int started = start_loader();
  return started == OMN_SUCCESS ? started : fail(started);
}

// The exit cancels the wait of oemconfig_load, and the libraries must outlive the thread all the
// same. Its load does end: the exit fails whatever it asks of the application processor. The
// configuration stays in force: a thread that a module started may be checking a module still,
// and the process ends right after.
void deinit() {
  {
    ScopedLock lock(join_mutex);
    stopping = true;
  }
  join_loader();
  for (const pl_lib_getter library : kStopOrder) pl_lib_deinit(library);
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(oemconfig, init, deinit)

int oemconfig_load() {
  RAVIX_TRY(await_load());
  if (loadtcg_wait_fut.load(std::memory_order_acquire) == kEnded) return OMN_SUCCESS;
  if (is_process_exiting(0)) return OMN_ERR_EXITING;

  if (start_loader() == OMN_SUCCESS) RAVIX_TRY(await_load());
  return loadtcg_wait_fut.load(std::memory_order_acquire) == kEnded ? OMN_SUCCESS
                                                                    : OMN_ERR_NOTREADY;
}

}  // namespace ravix
