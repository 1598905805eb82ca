#include "base/debug_ring.h"

#include <gmock/gmock.h>

#include <cstring>
#include <sstream>

#include "base/log.h"
#include "kavo_host/cache.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"

namespace ravix::test {
namespace {

using testing::MatchesRegex;

class DebugRing : public testing::Test {
 protected:
  DebugRing() {
    memset(gdbgbuf, 0, sizeof gdbgbuf);
    gdbgbufix = 0;
  }
};

TEST_F(DebugRing, ARecordTakesOnlyItsOwnBytesAndIsWrittenBack) {
  static kavo_host::CacheCall cleaned;
  kavo_host::observe_cache_calls([](const kavo_host::CacheCall& call) {
    cleaned = call;
    return 0;
  });
  memset(gdbgbuf, '#', sizeof gdbgbuf);
  gdbgbufix = 3 * kDebugRingSize + 2;
  RAVIX_RING_AT("x/y.z/heap.cpp", 12, "size %u\n", 7);
  kavo_host::observe_cache_calls(nullptr);

  EXPECT_THAT(std::string(gdbgbuf, gdbgbuflast + 1), MatchesRegex("##heap:12:[0-9]+ size 7\n\n#"));
  EXPECT_EQ(gdbgbufix, 3 * kDebugRingSize + gdbgbuflast);
  EXPECT_EQ(cleaned.address, reinterpret_cast<uintptr_t>(gdbgbuf + 2));
  EXPECT_EQ(cleaned.size, kDebugRingSize - 2);
  EXPECT_EQ(cleaned.operation, KAVO_CACHE_FLUSH);
}

// Overlong records are cut to one length, whatever the width of their time.
TEST_F(DebugRing, ARecordMayEndAtTheEdgeButNeverCrossesIt) {
  RAVIX_RING_AT("a", 1, "%70000s", "");
  const uint32_t length = gdbgbuflast;

  gdbgbufix = kDebugRingSize - length;
  RAVIX_RING_AT("b", 1, "%70000s", "");
  EXPECT_EQ(gdbgbuflast, kDebugRingSize);
  EXPECT_EQ(gdbgbuf[kDebugRingSize - 1], '\n');

  gdbgbufix = 0 - length + 3;  // the counter wraps as well
  RAVIX_RING_AT("c", 1, "%70000s", "");
  EXPECT_THAT(std::string(gdbgbuf, gdbgbuflast), MatchesRegex("\n\n\nc:1:[0-9]+ +\n"));
  EXPECT_EQ(gdbgbufix, length + 3);
}

TEST_F(DebugRing, ConcurrentWritersLeaveEveryRecordWhole) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 150;
  gdbgbufix = kDebugRingSize - 1;  // so that the first of them pads the start
  race(kThreads, [](int) {
    for (int i = 0; i < kRecords; ++i) RAVIX_RING_AT("w", 1, "record");
  });

  const auto is_record = testing::Matches(MatchesRegex("w:1:[0-9]+ record"));
  std::istringstream text(debug_ring_text());
  int whole = 0;
  for (std::string line; std::getline(text, line);) whole += is_record(line);
  EXPECT_EQ(whole, kThreads * kRecords);
}

}  // namespace
}  // namespace ravix::test
