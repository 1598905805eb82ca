#include "ravix_timeline/timeline.h"

#include <gmock/gmock.h>

#include "kavo_host/boot.h"
#include "omn_errors.h"

namespace ravix {
namespace {

struct Buffer {
  TimelineHeader header{.enable = 5, .count = 99, .capacity = 4};
  TimelineRecord records[5]{};  // the last lies beyond the ring
};

TEST(Timeline, WrapsInsideTheRingThatItStartedWithUntilStopped) {
  kavo_host::settings().debug_enabled = true;
  Buffer buffer;
  ravix_timeline timeline;
  ASSERT_EQ(ravix_timeline_init(timeline, &buffer.header), 0);
  buffer.header.capacity = 5;

  for (uint32_t value = 1; value <= 6; ++value)
    ravix_timeline_record(TimelineEvent::ModuleStart, value, &timeline);
  ravix_timeline_deinit(&timeline);
  ravix_timeline_record(TimelineEvent::ModuleStart, 7, &timeline);

  std::vector<uint32_t> values;
  for (const TimelineRecord& record : buffer.records) values.push_back(record.value);
  EXPECT_THAT(values, testing::ElementsAre(5, 6, 3, 4, 0));
  EXPECT_EQ(buffer.header.count, 6u);
  EXPECT_EQ(buffer.header.enable, 1u);
}

TEST(Timeline, RefusesABufferWithoutSlots) {
  kavo_host::settings().debug_enabled = true;
  Buffer buffer{.header = {}};
  ravix_timeline* timeline = nullptr;
  EXPECT_EQ(ravix_timeline_object_init(&timeline, &buffer.header), OMN_ERR_BADPARM);
  EXPECT_EQ(timeline, nullptr);
}

}  // namespace
}  // namespace ravix
