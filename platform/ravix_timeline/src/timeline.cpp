#include "ravix_timeline/timeline.h"

#include "base/arithmetic.h"
#include "base/error.h"
#include "base/heap.h"
#include "kavo/system.h"

namespace ravix {
namespace {

// Writers that lap each other share a slot, and the reader takes no lock either.
template <typename T>
void store(T& word, T value) {
  std::atomic_ref(word).store(value, std::memory_order_relaxed);
}

}  // namespace

int ravix_timeline_init(ravix_timeline& timeline, TimelineHeader* buffer) {
  if (ptrace(KAVO_PTRACE_CHECK_DEBUG, 0, nullptr, nullptr) != 0) return OMN_ERR_UNSUPPORTED;
  if (!buffer || !is_aligned(reinterpret_cast<uintptr_t>(buffer), sizeof(uint64_t)))
    return OMN_ERR_BADPARM;
  timeline.capacity = buffer->capacity;
  if (timeline.capacity == 0) return OMN_ERR_BADPARM;

  timeline.buffer = buffer;
  store<uint32_t>(buffer->enable, buffer->enable != 0);
  store<uint32_t>(buffer->count, 0);
  timeline.enabled = true;
  return OMN_SUCCESS;
}

int ravix_timeline_object_init(ravix_timeline** timeline, TimelineHeader* buffer) {
  *timeline = nullptr;
  auto object = rpc_make<ravix_timeline>();
  if (!object) return fail(OMN_ERR_NORPCMEMORY);
  RAVIX_TRY(ravix_timeline_init(*object, buffer));
  *timeline = object.release();
  return OMN_SUCCESS;
}

void ravix_timeline_stop(ravix_timeline* timeline) {
  if (timeline) timeline->enabled = false;
}

void ravix_timeline_deinit(ravix_timeline* timeline) {
  ravix_timeline_stop(timeline);
  if (timeline) timeline->buffer = nullptr;
}

void ravix_timeline_append(TimelineEvent event, uint32_t value, const ravix_timeline& timeline) {
  const uint32_t index =
      std::atomic_ref(timeline.buffer->count).fetch_add(1, std::memory_order_relaxed);
  auto* ring = reinterpret_cast<TimelineRecord*>(timeline.buffer + 1);
  TimelineRecord& record = ring[index % timeline.capacity];
  const uint64_t ticks = kavo_sysclock_get_hw_ticks();
  store(record.ticks, ticks);
  store(record.value, value);
  store(record.event, event);
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "%s done for event (id %d group %d timestamp %lld)",
            "__ravix_timeline_record", event, value, ticks);
}

}  // namespace ravix
