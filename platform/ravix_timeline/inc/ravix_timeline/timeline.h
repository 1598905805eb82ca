// The event timeline: timestamps of each invocation's steps, for a tool outside the PD.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/timeline.h"

namespace ravix {

// Any thread records without a lock, so only `enabled` may change while threads are serving calls.
struct ravix_timeline {
  TimelineHeader* buffer = nullptr;
  uint32_t capacity = 0;  // the header's count at the start, or fewer if the extent holds fewer
  std::atomic<bool> enabled = false;
};

// Records only inside `extent`, which the buffer's header begins. OMN_ERR_UNSUPPORTED unless the PD
// may be debugged; OMN_ERR_BADPARM for an extent without room for the header and one slot, or for a
// header that claims no slots.
[[nodiscard]] int ravix_timeline_init(ravix_timeline& timeline, std::span<std::byte> extent);
// Allocates an object from the framework heap and starts it; stores nullptr on failure.
[[nodiscard]] int ravix_timeline_object_init(ravix_timeline** timeline,
                                             std::span<std::byte> extent);

// Ends the recording. Safe while other threads record.
void ravix_timeline_stop(ravix_timeline* timeline);
// Also lets go of the buffer, which keeps its contents. No thread may still be recording.
void ravix_timeline_deinit(ravix_timeline* timeline);

void ravix_timeline_append(TimelineEvent event, uint32_t value, const ravix_timeline& timeline);

// Does nothing without a running timeline, at the cost of one test.
inline void ravix_timeline_record(TimelineEvent event, uint32_t value,
                                  const ravix_timeline* timeline) {
  if (timeline && timeline->enabled.load(std::memory_order_relaxed)) [[unlikely]]
    ravix_timeline_append(event, value, *timeline);
}

}  // namespace ravix
