#include "oem/loader.h"

#include "ZAL_utils/utils.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "base/futex.h"
#include "base/heap.h"
#include "base/lock.h"
#include "oem/dynconfig.h"
#include "platform_libs/libraries.h"
#include "rtld/dl.h"
#include "sigverify/trust.h"

namespace ravix {
namespace {

constexpr uint32_t kStackSize = 8 * kKiB;
constexpr pl_lib_getter kStartOrder[] = {_pl_listener, _pl_sigverify, _pl_rtld, _pl_ZAL_pool};
constexpr pl_lib_getter kStopOrder[] = {_pl_rtld, _pl_sigverify, _pl_ZAL_pool, _pl_listener};

constexpr uint32_t kLoading = 0;
constexpr uint32_t kEnded = 1;
constinit FutexWord loadtcg_wait_fut = kLoading;

constinit Mutex join_mutex;       // guards these two, and is held through the join
constinit void* stack = nullptr;  // until the thread has been joined
constinit kavo_thread_t tid{};

void loadtcg(void*) {
  // Loads go on without the file, and an open at the same time must report its own failure. Being
  // quiet also tells the verifier which modules this load brings in, so that none waits for it.
  void* module = dlopen_quietly(kOemConfigModule, RTLD_NOW);
  if (module && dynconfig_ParseOEMConfig(module) == 0) SigVerify_InitTCG();
  store_and_wake(loadtcg_wait_fut, kEnded);
  if (module) dlclose(module);
}

void join_loader() {
  ScopedLock lock(join_mutex);
  if (!stack) return;
  int status = 0;
  kavo_thread_join(tid, &status);
  rpc_free(std::exchange(stack, nullptr));
}

void oemconfig_dtor() { dynconfig_dtor(); }

int init() {
  for (const pl_lib_getter library : kStartOrder) {
    if (pl_lib_init(library) != OMN_SUCCESS) return -1;
  }
  RpcPtr<void> block(rpc_malloc(kStackSize));
  if (!block) return fail(OMN_ERR_NOMEMORY);

  ScopedLock lock(join_mutex);
  if (ravix_thread_create(loadtcg, nullptr, block.get(), kStackSize, "/rvxp/loadtcg", &tid) != 0)
    return fail(OMN_ERR_THREADCREATE);
  stack = block.release();
  return OMN_SUCCESS;
}

// The exit cancels the wait of oemconfig_load, and the libraries must outlive the thread all the
// same. Its load does end: the exit fails whatever it asks of the application processor.
void deinit() {
  join_loader();
  for (const pl_lib_getter library : kStopOrder) pl_lib_deinit(library);
  oemconfig_dtor();
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(oemconfig, init, deinit)

int oemconfig_load() {
  if (kavo_futex_wait_cancellable(&loadtcg_wait_fut, kLoading) != KAVO_EOK)
    return fail(OMN_ERR_WAITFAILED);
  join_loader();
  return OMN_SUCCESS;
}

}  // namespace ravix
