// What compiled C++ expects of its runtime, without exceptions.
#include <atomic>
#include <memory>

#include "base/futex.h"
#include "base/log.h"
#include "base/principal.h"
#include "base/work_not_run.h"
#include "kavo_host/boot.h"
#include "module_calls.h"
#include "rtld/dl.h"

namespace ravix::libc {
namespace {

// The eight bytes that the compiler gives each static.
struct Guard {
  // This must stay the first byte, since compiled code tests it inline before it calls the runtime
  // at all.
  std::atomic<uint8_t> done;
  FutexWord busy;
};
static_assert(sizeof(Guard) == 8);

Guard& guard_at(uint8_t* bytes) { return *reinterpret_cast<Guard*>(bytes); }

// It works for whom its registrant worked, on whichever thread it runs.
struct ThreadDestructor {
  void (*run)(void*);
  void* object;
  void* module;
  Principal principal;
};

void run_thread_destructor(void* record) {
  // Owns the record, so it is freed on both the run and the not-run path.
  const std::unique_ptr<ThreadDestructor> destructor(static_cast<ThreadDestructor*>(record));
  {
    const WorkingFor registrant(destructor->principal);
    if (registrant.engaged()) {
      destructor->run(destructor->object);
    } else {
      note_work_not_run(destructor->principal);
      RAVIX_LOG(ZAL_LOG_ERROR, "thread dtor %p not run: it could not work for its registrant",
                destructor->run);
    }
  }
  // Dropped last, once the destructor has returned, because the module's code must stay loaded
  // while it runs. A destructor that was not run gives its reference back too.
  __dl_cxa_refcount(destructor->module, -1);
}

}  // namespace

int cxa_guard_acquire(uint8_t* bytes) {
  Guard& guard = guard_at(bytes);
  while (guard.busy.exchange(1, std::memory_order_acquire) != 0) wait_while(guard.busy, 1);
  // Returning 1 leaves busy held: the caller must construct the object and then call release or
  // abort, or later callers wait forever.
  if (!guard.done.load(std::memory_order_relaxed)) return 1;
  store_and_wake(guard.busy, 0);
  return 0;
}

void cxa_guard_release(uint8_t* bytes) {
  // Set before busy is cleared, otherwise a woken waiter would find it still 0 and construct the
  // object again.
  guard_at(bytes).done.store(1, std::memory_order_release);
  store_and_wake(guard_at(bytes).busy, 0);
}

// With done still 0, the next thread to take busy gets 1 and tries the construction itself.
void cxa_guard_abort(uint8_t* bytes) { store_and_wake(guard_at(bytes).busy, 0); }

void cxa_pure_virtual() {
  RAVIX_LOG(ZAL_LOG_FATAL, "a pure virtual function was called");
  abort();
}

int cxa_thread_atexit(void (*destructor)(void*), void* object, void* module) {
  __dl_cxa_refcount(module, +1);
  kavo_host::at_thread_exit(run_thread_destructor,
                            new ThreadDestructor{destructor, object, module, current_principal()});
  return 0;
}

}  // namespace ravix::libc
