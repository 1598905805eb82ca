// Observing the steps of a call, for its statistics and the process's timeline. While those are
// off, each costs one test.
#pragma once

#include "base/clock.h"
#include "base/scope_exit.h"
#include "call.h"
#include "ravix_timeline/timeline.h"
#include "wire/handles.h"

namespace ravix {

// The built-in interfaces get no CRCs, statistics, early responses or poll completions.
[[nodiscard]] inline bool is_for_module(const Call& call) {
  return call.msg.handle > kLastFixedHandle;
}

inline void trace(const Call& call, TimelineEvent event) {
  if (const invoke_process* proc = call.ctx.process)
    ravix_timeline_record(event, call.msg.thread_id(), proc->timeline);
}

// Runs `step` and adds its duration to one field of the call's statistics.
template <typename Step>
auto timed(const Call& call, uint64_t CallStatistics::*field, Step step) {
  CallStatistics* statistics = call.ctx.statistics;
  const uint64_t start = statistics ? now_us() : 0;
  const ScopeExit account([&] {
    if (statistics) statistics->*field += now_us() - start;
  });
  return step();
}

}  // namespace ravix
