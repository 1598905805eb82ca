// What the quarantine keeps, and for how long. Its reports are tested against a real PD.
#include "engine/quarantine.h"

#include "engine/statistics.h"
#include "engine_fixture.h"
#include "support/wait.h"

namespace ravix::hprt {
namespace {

// A block that the quarantine keeps still counts as used, and that is how these tests see it
// without looking into the quarantine itself.
class Quarantine : public EngineTest {
 protected:
  void TearDown() override {
    // Comes first, while the counters still match the blocks: the base class sets used_bytes to 0
    // before it stops the heap.
    leave();
    EngineTest::TearDown();
  }

  void leave() { EXPECT_TRUE(!heap->debug.quarantined() || leave_quarantine(*heap)); }

  // Gives the heap's region.
  std::byte* start_with(uaf_config config) {
    leave();
    std::byte* region = start();
    // The result is left unchecked, since a configuration that relies on defaults is stored but
    // reported as refused.
    mem_heap_set_uaf_config(heap, &config);
    mem_heap_enable_uaf(heap, 1);
    EXPECT_EQ(mem_enable_uaf(heap), kAccepted);
    return region;
  }

  // Frees `count` blocks of 112 bytes, before the monitor can act on any of them.
  void free_at_once(int count) {
    std::vector<void*> blocks;
    for (int i = 0; i < count; ++i) blocks.push_back(take(96));
    // The heap's lock nests within a thread: mem_free is called under it, and one test already
    // holds it when it calls this.
    HeapLock lock(*heap);
    for (void* block : blocks) mem_free(heap, block);
  }

  uint32_t used_blocks() { return totals().used_block_count; }
};

// Both block bounds are inclusive: 48 and 64 are kept, 32 and 80 are not. A size limit of 100
// keeps a block of 96 but not one of 112.
TEST_F(Quarantine, KeepsOnlyBlocksWithinItsSizeBounds) {
  const struct {
    uaf_config config;
    uint32_t block_size;
    bool kept;
  } cases[] = {
      {{}, 32, true},
      {{}, 65488, true},  // up to the heap's size, in whole hundreds
      {{}, 65504, false},
      {{.qsizelim = 100}, 96, true},
      {{.qsizelim = 100}, 112, false},
      {{.blkszmax = 64, .blkszmin = 48}, 32, false},
      {{.blkszmax = 64, .blkszmin = 48}, 48, true},
      {{.blkszmax = 64, .blkszmin = 48}, 64, true},
      {{.blkszmax = 64, .blkszmin = 48}, 80, false},
  };
  for (const auto& each : cases) {
    start_with(each.config);
    // Less the header, the request gives a block of exactly the size in the table.
    mem_free(heap, take(each.block_size - sizeof(Block)));
    EXPECT_EQ(used_blocks(), each.kept ? 1u : 0u) << "case " << &each - cases;
  }
}

// Reaching a limit is enough to trigger a release: with a limit of 3, the third block leaves 2,
// and the default of 255 leaves 254. Under a limit of 500 bytes three blocks stay, which is 336,
// although four would be 448.
TEST_F(Quarantine, ReleasesItsOldestBlocksUntilItIsWithinItsLimits) {
  const struct {
    uaf_config config;
    int freed;
    int left;
  } cases[] = {
      {{.qlenlim = 3}, 3, 2},
      {{.qlenlim = 3}, 10, 2},
      {{.qlenlim = 3, .qtrilen = 1}, 10, 2},  // always asked to verify as well
      {{}, 300, 254},
      {{.qsizelim = 500}, 10, 3},
  };
  for (const auto& each : cases) {
    start_with(each.config);
    free_at_once(each.freed);
    ASSERT_TRUE(test::eventually([&] { return used_blocks() < each.freed + 0u; }));
    // Held for both checks, so that the monitor cannot change the heap between them.
    HeapLock lock(*heap);
    EXPECT_EQ(used_blocks(), each.left + 0u) << "case " << &each - cases;
    // The blocks were taken in address order, so the oldest lie at the front and merge into one: 8
    // released blocks make 896 bytes.
    EXPECT_EQ(layout().front(), -112 * (each.freed - each.left));
  }
}

// The test holds the lock throughout, so the monitor cannot catch up. Of the 20 blocks 12 are
// kept, four times the limit, and the other 8 are freed at once.
TEST_F(Quarantine, StopsKeepingWhileItsMonitorIsFarBehind) {
  start_with({.qlenlim = 3});
  HeapLock lock(*heap);
  free_at_once(20);
  EXPECT_EQ(used_blocks(), 12u);
}

TEST_F(Quarantine, AKeptBlockCanBeNeitherFreedNorResized) {
  start_with({});
  void* blocks[] = {take(40), take(40)};  // one with a link, and the newest
  for (void* block : blocks) mem_free(heap, block);
  for (void* block : blocks) {
    EXPECT_EQ(assertion_of([&] { mem_free(heap, block); }), "!theBlock->free_flag");
    EXPECT_EQ(assertion_of([&] { mem_realloc(heap, block, 8); }), "!theBlock->free_flag");
  }
  // A request for more than is kept empties the quarantine, and the failed calls above did not
  // disturb it.
  EXPECT_EQ(uaf_remove_node_from_quarantine(heap, UINT32_MAX), UafRelease::Done);
  EXPECT_EQ(used_blocks(), 0u);
}

TEST_F(Quarantine, LetsGoOnRequestAndLeavesTheThreadsCountRight) {
  start_with({});
  ASSERT_EQ(memheap_collect_heap_statistics(heap), StatisticsResult::Ok);
  EXPECT_EQ(uaf_remove_node_from_quarantine(heap, 1), UafRelease::NothingKept);
  std::byte* shrunk = take(1000);
  const TaskStatistics& task = *statistics_of(*heap, *Block::of(shrunk));
  const uint32_t others = task.current_bytes - 1000;
  ASSERT_EQ(mem_realloc(heap, shrunk, 100), shrunk);
  void* halves[] = {take(30000), take(30000)};
  for (void* half : halves) mem_free(heap, half);
  // The four are the shrunken block, its tail and the two halves. The tail is kept as a block of
  // its own.
  ASSERT_EQ(used_blocks(), 4u);

  // While the quarantine is paused a free takes effect at once, so this block does not show in the
  // counts below.
  uaf_pause_quarantine(heap);
  mem_free(heap, take(50));
  uaf_resume_quarantine(heap);
  // Releases from the oldest on until 20000 bytes are reached. The tail is too small for that, so
  // the first half goes as well, and the second half stays beside the shrunken block.
  EXPECT_EQ(uaf_remove_node_from_quarantine(heap, 20000), UafRelease::Done);
  EXPECT_EQ(used_blocks(), 2u);
  EXPECT_EQ(task.current_bytes - others, 100u);
}

// The teardown races with the monitor, so many rounds are run to meet it at different moments.
// They alternate between two values of qtritime and keep one to three blocks.
TEST_F(Quarantine, ATeardownFreesWhatIsKeptHoweverSoonItComes) {
  for (int round = 0; round < 40; ++round) {
    const std::byte* region = start_with({.qtritime = round % 2 ? 1u : 0u});
    free_at_once(1 + round % 3);
    mem_deinit_heap(heap);
    ASSERT_FALSE(is_running(*heap));
    // Each kept block was freed for real and merged: the region is one free block again.
    const auto& first = *reinterpret_cast<const Block*>(region);
    ASSERT_TRUE(first.is_free()) << "round " << round;
    ASSERT_EQ(first.forw_offset, 64 * kKiB) << "round " << round;
  }
}

}  // namespace
}  // namespace ravix::hprt
