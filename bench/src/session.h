// A real PD with the workload module open, and the steps that the measurements share.
#pragma once

#include "apps/pd.h"
#include "bench/workload.h"
#include "measurements.h"

namespace ravix::bench {

struct Session {
  Session();

  apps::Pd pd;
  apps::Handle module;
};

// These throw, so that a failure is never timed as if it were work.
void require(bool condition, const char* what);
void require_success(int code);

// Times `step`. Its first run, which may make a thread or a mapping, is left out.
template <typename Step>
void time_each(State& state, Step step) {
  step();
  for (auto _ : state) step();
}

// Times `steps(count)`, for a loop that runs elsewhere.
template <typename Steps>
void time_together(State& state, Steps steps) {
  while (state.KeepRunningBatch(state.max_iterations)) steps(uint64_t(state.max_iterations));
}

}  // namespace ravix::bench
