/*
 * Runs the timeline over a local buffer and compares the slots afterwards. Each test allows
 * debugging first, then starts on a chosen extent, so that wrapping, the limit on slots and the
 * refusals show up in the recorded values or the returned code.
 */
#include "ravix_timeline/timeline.h"

#include <gmock/gmock.h>

#include "kavo_host/boot.h"
#include "omn_errors.h"

namespace ravix {
namespace {

struct Buffer {
  // Enable and count start with odd values so that the start's changes to them are visible.
  TimelineHeader header{.enable = 5, .count = 99, .capacity = 4};
  TimelineRecord records[5]{};  // the last lies beyond the ring

  std::span<std::byte> first(size_t bytes) { return {reinterpret_cast<std::byte*>(this), bytes}; }
  std::vector<uint32_t> values() const {
    std::vector<uint32_t> values;
    for (const TimelineRecord& record : records) values.push_back(record.value);
    return values;
  }
};

TEST(Timeline, WrapsInsideTheRingThatItStartedWithUntilStopped) {
  kavo_host::settings().debug_enabled = true;
  Buffer buffer;
  ravix_timeline timeline;
  ASSERT_EQ(ravix_timeline_init(timeline, buffer.first(sizeof buffer)), 0);
  // Raised after the start, this must have no effect; if it were read again, the value 5 would
  // land in the last record.
  buffer.header.capacity = 5;

  for (uint32_t value = 1; value <= 6; ++value)
    ravix_timeline_record(TimelineEvent::ModuleStart, value, &timeline);
  ravix_timeline_deinit(&timeline);
  ravix_timeline_record(TimelineEvent::ModuleStart, 7, &timeline);

  // Values 5 and 6 have indices 4 and 5, which modulo 4 overwrite slots 0 and 1. The 7 came after
  // the end and is missing.
  EXPECT_THAT(buffer.values(), testing::ElementsAre(5, 6, 3, 4, 0));
  EXPECT_EQ(buffer.header.count, 6u);
  EXPECT_EQ(buffer.header.enable, 1u);
}

TEST(Timeline, TakesNoMoreSlotsThanTheExtentHolds) {
  kavo_host::settings().debug_enabled = true;
  Buffer buffer{.header = {.capacity = 0x10000000}};
  ravix_timeline timeline;
  // One byte short of a third record, so two slots remain and value 5, at index 4, goes to slot 0.
  ASSERT_EQ(ravix_timeline_init(timeline, buffer.first(sizeof buffer.header + 2 * 24 + 23)), 0);
  for (uint32_t value = 1; value <= 5; ++value)
    ravix_timeline_record(TimelineEvent::ModuleStart, value, &timeline);
  EXPECT_THAT(buffer.values(), testing::ElementsAre(5, 4, 0, 0, 0));
}

TEST(Timeline, RefusesABufferWithoutSlots) {
  kavo_host::settings().debug_enabled = true;
  // In turn: a header that claims no slots, an extent shorter than the header, one with nothing
  // behind it, and one that ends before a whole record.
  const struct {
    uint32_t capacity;
    size_t extent;
  } kCases[] = {{0, sizeof(Buffer)}, {4, 8}, {4, sizeof(TimelineHeader)}, {4, 39}};
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.extent);
    Buffer buffer{.header = {.capacity = each.capacity}};
    ravix_timeline* timeline = nullptr;
    EXPECT_EQ(ravix_timeline_object_init(&timeline, buffer.first(each.extent)), OMN_ERR_BADPARM);
    EXPECT_EQ(timeline, nullptr);
  }
}

}  // namespace
}  // namespace ravix
