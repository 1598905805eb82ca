/*
 * Times the same churn in the module, with one call for a whole batch, and in this process, each
 * after an untimed run that settles its heap.
 */
#include "bench/heap_churn.h"
#include "session.h"

namespace ravix::bench {

void heap(State& state) {
  const Session session;
  const auto run = [&](uint64_t rounds) {
    require_success(session.module.call(workload::kChurn, rounds));
  };
  run(HeapChurn::kRoundsToSettle);
  time_together(state, run);
}

void heap_of_glibc(State& state) {
  HeapChurn churn;
  const auto run = [&](uint64_t rounds) { require(churn.run(rounds), "malloc succeeds"); };
  run(HeapChurn::kRoundsToSettle);
  time_together(state, run);
}

}  // namespace ravix::bench
