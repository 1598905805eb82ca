/*
 * Records timestamped events in a ring that lies behind a header in a buffer shared with an
 * outside reader. The start checks the buffer, fixes the number of slots and sets the enabled flag
 * last; from then on appending threads claim slots through the shared count without a lock.
 * Stopping clears only the flag, so an append already under way can still finish in the buffer.
 */
#include "ravix_timeline/timeline.h"

#include <algorithm>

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

template <typename T>
T load(T& word) {
  return std::atomic_ref(word).load(std::memory_order_relaxed);
}

// The buffer's owner may rewrite the header at any time, so its capacity is read once, and the
// extent that the launch named bounds it.
uint32_t slots_in(std::span<std::byte> extent) {
  auto* const header = reinterpret_cast<TimelineHeader*>(extent.data());
  // The caller must have checked that the header fits, or the subtraction would wrap. Partial
  // records are dropped: 71 bytes behind the header make 71 / 24 = 2 slots.
  const size_t room = (extent.size() - sizeof(TimelineHeader)) / sizeof(TimelineRecord);
  return static_cast<uint32_t>(std::min<size_t>(load(header->capacity), room));
}

}  // namespace

int ravix_timeline_init(ravix_timeline& timeline, std::span<std::byte> extent) {
  if (ptrace(KAVO_PTRACE_CHECK_DEBUG, 0, nullptr, nullptr) != 0) return OMN_ERR_UNSUPPORTED;
  auto* const buffer = reinterpret_cast<TimelineHeader*>(extent.data());
  // The atomic accesses need aligned words, and the 64-bit ticks need 8 bytes.
  if (!buffer || !is_aligned(reinterpret_cast<uintptr_t>(buffer), sizeof(uint64_t)) ||
      extent.size() < sizeof(TimelineHeader))
    return OMN_ERR_BADPARM;
  timeline.capacity = slots_in(extent);
  if (timeline.capacity == 0) return OMN_ERR_BADPARM;

  timeline.buffer = buffer;
  // Any nonzero value becomes 1, so 5 is stored back as 1, and zero stays zero.
  store<uint32_t>(buffer->enable, load(buffer->enable) != 0);
  store<uint32_t>(buffer->count, 0);
  // Set after the buffer and capacity, which an append uses without testing them.
  timeline.enabled = true;
  return OMN_SUCCESS;
}

int ravix_timeline_object_init(ravix_timeline** timeline, std::span<std::byte> extent) {
  *timeline = nullptr;
  auto object = rpc_make<ravix_timeline>();
  if (!object) return fail(OMN_ERR_NORPCMEMORY);
  // A failure returns here while `object` still owns the allocation, so the caller keeps nullptr.
  RAVIX_TRY(ravix_timeline_init(*object, extent));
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
  // Each writer gets its own index, and the count goes on past the capacity. The modulo takes the
  // capacity saved at the start, so no value written into the shared header can lead outside the
  // ring.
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
