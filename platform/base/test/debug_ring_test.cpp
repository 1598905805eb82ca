#include "base/debug_ring.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>

#include "base/log.h"
#include "kavo_host/cache.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"

namespace ravix::test {
namespace {

// While it is not 0, the hardware clock stands still at this count.
std::atomic<uint64_t> frozen_ticks = 0;

}  // namespace
}  // namespace ravix::test

extern "C" uint64_t __real_kavo_sysclock_get_hw_ticks();
extern "C" uint64_t __wrap_kavo_sysclock_get_hw_ticks() {
  const uint64_t ticks = ravix::test::frozen_ticks;
  return ticks ? ticks : __real_kavo_sysclock_get_hw_ticks();
}

namespace ravix::test {
namespace {

using testing::MatchesRegex;

class DebugRing : public testing::Test {
 protected:
  DebugRing() {
    memset(gdbgbuf, 0, sizeof gdbgbuf);
    gdbgbufix = 0;
    frozen_ticks = 192 * 1234 / 10 + 1;  // 1234 us, so that every record has a known length
  }
  ~DebugRing() override { frozen_ticks = 0; }

  // The record for `padding` blanks, and its length.
  static uint32_t write(const char* source, int padding) {
    const uint32_t start = gdbgbufix % kDebugRingSize;
    RAVIX_RING_AT(source, 1, "%*s", padding, "");
    return gdbgbuflast - start;
  }
};

TEST_F(DebugRing, ARecordTakesOnlyItsOwnBytesEndsInANulAndIsWrittenBack) {
  static kavo_host::CacheCall cleaned;
  kavo_host::observe_cache_calls([](const kavo_host::CacheCall& call) {
    cleaned = call;
    return 0;
  });
  memset(gdbgbuf, '#', sizeof gdbgbuf);
  gdbgbufix = 3 * kDebugRingSize + 2;
  RAVIX_RING_AT("x/y.z/heap.cpp", 12, "size %u\n", 7);
  kavo_host::observe_cache_calls(nullptr);

  const std::string written = "##heap.cpp:12:1234 size 7\n\n";
  ASSERT_EQ(gdbgbuflast, written.size());
  EXPECT_EQ(std::string(gdbgbuf, written.size() + 2), written + '\0' + '#');
  EXPECT_EQ(gdbgbufix, 3 * kDebugRingSize + gdbgbuflast);
  EXPECT_EQ(cleaned.address, reinterpret_cast<uintptr_t>(gdbgbuf + 2));
  EXPECT_EQ(cleaned.size, kDebugRingSize - 2);
  EXPECT_EQ(cleaned.operation, KAVO_CACHE_FLUSH);

  // The next record takes the NUL's place.
  RAVIX_RING_AT("", 3, "next");
  EXPECT_EQ(std::string(gdbgbuf + written.size(), 14), std::string(":3:1234 next\n") + '\0');
}

TEST_F(DebugRing, ARecordIsWholeAndMayEndAtTheEdgeButNeverCrossesIt) {
  const uint32_t length = write("a", 1000);
  EXPECT_EQ(length, 1010u) << "a long record is not cut";

  gdbgbufix = kDebugRingSize - length;
  EXPECT_EQ(write("b", 1000), length);
  EXPECT_EQ(gdbgbuflast, kDebugRingSize);
  EXPECT_EQ(gdbgbufix, kDebugRingSize);
  EXPECT_EQ(gdbgbuf[kDebugRingSize - 2], ' ');
  EXPECT_EQ(gdbgbuf[kDebugRingSize - 1], '\0') << "the formatter's bound takes the newline";

  gdbgbufix = 0 - length + 3;  // the counter wraps as well
  write("c", 1000);
  EXPECT_THAT(
      std::string(gdbgbuf, gdbgbuflast + 1),
      testing::AllOf(MatchesRegex("\n\n\nc:1:1234 +\n"), testing::EndsWith(std::string(1, '\0'))));
  EXPECT_EQ(gdbgbufix, length + 3);

  // One that could never fit is cut to the longest that can, which starts the ring over.
  write("d", 70000);
  EXPECT_EQ(gdbgbuflast, kDebugRingSize);
  EXPECT_EQ(std::string(gdbgbuf, 10), "\nd:1:1234 ");
  EXPECT_EQ(gdbgbuf[kDebugRingSize - 1], '\0');
  EXPECT_EQ(gdbgbufix, length + 3 + 1013 * (kDebugRingSize - 1));
}

TEST_F(DebugRing, ConcurrentWritersLeaveEveryRecordWholeAndTheNewestEndedByANul) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 150;
  frozen_ticks = 0;
  gdbgbufix = kDebugRingSize - 1;  // so that the first of them pads the start
  race(kThreads, [](int) {
    for (int i = 0; i < kRecords; ++i) RAVIX_RING_AT("w", 1, "record");
  });

  const auto is_record = testing::Matches(MatchesRegex("w:1:[0-9]+ record"));
  std::istringstream text(debug_ring_text());
  int whole = 0;
  for (std::string line; std::getline(text, line);) whole += is_record(line);
  EXPECT_EQ(whole, kThreads * kRecords);
  const uint32_t end = gdbgbufix % kDebugRingSize;
  EXPECT_EQ(std::count(gdbgbuf, gdbgbuf + end + 1, '\0'), 1);
  EXPECT_EQ(gdbgbuf[end], '\0');
}

}  // namespace
}  // namespace ravix::test
