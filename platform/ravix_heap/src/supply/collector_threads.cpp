// Starting and stopping the collectors.
#include <cstdlib>
#include <utility>

#include "base/error.h"
#include "base/thread.h"
#include "ravix_heap/collectors.h"
#include "supply/collector.h"

namespace ravix::hprt {
namespace {

constexpr uint32_t kStackSize = 4 * kKiB;

// Gives the flag's former value.
bool set_exit_flag(mem_heap_desc& desc, bool exit) {
  ScopedLock lock(desc.lock);
  return std::exchange(desc.collector.exit, exit);
}

int create_collector(mem_heap_desc& desc, const char* name, void (*body)(void*), int& kavo_code) {
  if (desc.start.state() == StartGate::kNotStarted) return OMN_ERR_NOTREADY;
  Collector& collector = desc.collector;
  ScopedLock lock(collector.control);
  if (collector.thread != 0) return OMN_SUCCESS;
  if (!collector.stack) collector.stack = malloc(kStackSize);
  if (!collector.stack) return OMN_ERR_NOMEMORY;

  // The new thread must not find the flag that ended the last one.
  const bool was_stopped = set_exit_flag(desc, false);
  kavo_thread_t thread = 0;
  kavo_code = start_thread_for_callers(
      thread, {name, collector.stack, kStackSize, kDefaultPriority}, body, &desc);
  if (kavo_code != KAVO_EOK) {
    set_exit_flag(desc, was_stopped);
    return OMN_ERR_THREADCREATE;
  }
  collector.thread = thread;
  return OMN_SUCCESS;
}

int enable(mem_heap_desc& desc, int (*start)(), const char* entry) {
  const int code = desc.start.state() == StartGate::kNotStarted ? fail(OMN_ERR_NOTREADY) : start();
  if (code != OMN_SUCCESS) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error 0x%x: %s failed to initialize GC thread (mem_heap_init %u) (tidK 0x%x) heap "
              "(0x%p)\n",
              code, entry, desc.start.state(), kavo_thread_get_id(), &desc);
  }
  return code;
}

}  // namespace

int mem_gc_thread_initialize(mem_heap_desc& desc, const char* name, void (*body)(void*)) {
  int kavo_code = KAVO_EOK;
  const int code = create_collector(desc, name, body, kavo_code);
  if (code == OMN_SUCCESS) return code;
  crash_on_err_code(code);
  HEAP_LOG(
      "Error 0x%x(0x%x) : HEAP gc thread creation failed for heap type: 0x%x id: 0x%x. Thread "
      "name: %s (tidK 0x%x)\n",
      code, kavo_code, desc.heap_type, desc.heap_id, name, kavo_thread_get_id());
  return code;
}

int start_user_heap_collector() {
  return mem_gc_thread_initialize(uHeap, "gc_thread_uheap", mem_gc_thread_run_configurable);
}

int start_loader_collector() {
  return mem_gc_thread_initialize(dl_heap, "gc_thread_dl", mem_gc_thread_run);
}

void gc_thread_disable(mem_heap_desc& desc) {
  Collector& collector = desc.collector;
  ScopedLock lock(collector.control);
  if (collector.thread == 0) return;
  set_exit_flag(desc, true);
  kavo_sem_up(&collector.wake);
  kavo_thread_join(std::exchange(collector.thread, 0), nullptr);
}

}  // namespace ravix::hprt

namespace ravix {

using namespace hprt;

int gc_thread_enable() { return enable(uHeap, start_user_heap_collector, __func__); }

void mem_gc_thread_disable() {
  for (mem_heap_desc* desc : {&uHeap, &lHeap, &threadStackPool}) gc_thread_disable(*desc);
}

int gc_thread_dl_enable() { return enable(dl_heap, start_loader_collector, __func__); }

void gc_thread_dl_disable() {
  gc_thread_disable(dl_heap);
  HEAP_LOG("%s called by tidK 0x%x", __func__, kavo_thread_get_id());
}

}  // namespace ravix
