/*
 * Counts from inside the PD what it holds, less what the worker pool keeps for reuse. take()
 * gathers the raw counts and then has the pool's share deducted, all under the pool's mutex. It
 * serves callers of the module and is also called directly when the process exits.
 */
#include "census.h"

#include <algorithm>
#include <filesystem>

#include "engine/walk.h"
#include "idl/skeleton.h"
#include "injection.h"
#include "kavo_host/address_space.h"
#include "pool.h"
#include "supply/descriptor.h"
#include "test_module.h"

namespace ravix::test::census {
namespace {

// A pool that keeps more workers or jobs than this is leaking them.
constexpr uint32_t kMostKept = 16;

uint32_t used_bytes(hprt::mem_heap_type& heap) {
  hprt::mem_heap_totals totals{};
  if (is_running(heap)) mem_heap_get_totals(&heap, &totals);
  return totals.used_bytes;
}

uint32_t count_entries(const char* directory) {
  // For /proc/self/fd this includes the iterator's own descriptor, in each census alike.
  return std::distance(std::filesystem::directory_iterator(directory), {});
}

void leave_out_pool(const par::par_pool& pool, Holdings& holdings) {
  uint32_t workers = 0;
  for (const auto* list : {&pool.threadsfree, &pool.threadsactive, &pool.threadsgc}) {
    for (const par::par_thread& worker : *list) {
      // A seventeenth worker ends the deduction, that of tasks and spare jobs included, so the
      // rest of an overgrown pool stays in the counts.
      if (++workers > kMostKept) return;
      holdings.shell_heaps -= sizeof(worker) + hprt::Block::of(worker.stack.get())->used_size();
      --holdings.mappings;
      --holdings.threads;
    }
  }
  holdings.tasks -= pool.running;
  holdings.shell_heaps -= std::min<uint32_t>(pool.spare.size(), kMostKept) * sizeof(par::par_job);
}

int report(Holdings* holdings) {
  *holdings = take();
  return OMN_SUCCESS;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args, idl::on(kTake, report));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace

Holdings take() {
  // Held from the first count to the deduction, or a worker that joined in between would be
  // deducted without having been counted.
  const ScopedLock lock(par::pool.mutex);
  Holdings holdings{
      .user_heap = used_bytes(hprt::uHeap.engine),
      .shell_heaps = used_bytes(hprt::rpcHeap) + used_bytes(hprt::threadStackPool.engine),
      .mappings = static_cast<uint32_t>(kavo_host::mapping_count()),
      .driver_handles = open_driver_handles(),
      .tasks = count_entries("/proc/self/task"),
      .descriptors = count_entries("/proc/self/fd")};
  // Has to come before the deduction, which would wrap the unsigned count below zero.
  kavo_process_get_thread_count(&holdings.threads);
  leave_out_pool(par::pool, holdings);
  return holdings;
}

}  // namespace ravix::test::census
