// Long seeded runs of every operation, from several threads, over sections that come and go.
#include <algorithm>
#include <mutex>
#include <random>

#include "engine/statistics.h"
#include "engine_fixture.h"
#include "support/kavo_threads.h"

namespace ravix::hprt {
namespace {

// `threads` share one total number of steps, and `depth` is the length of the recorded call
// stacks.
struct Variant {
  const char* name;
  int threads;
  bool cache;
  uint32_t depth;
};

class RandomRun : public EngineTest, public testing::WithParamInterface<Variant> {
 protected:
  // Has to exceed the largest request, 70,000 bytes plus an alignment of up to 4096 and the
  // header, because growing() adds just one section before its last attempt.
  static constexpr uint32_t kSectionSize = 96 * kKiB;
  static constexpr int kSteps = 24'000;

  struct Live {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint8_t fill = 0;

    // Comparing the bytes with themselves shifted by one proves that they are all equal, and the
    // first one ties them to the fill. A length of 0 passes first, so an empty slot's null is not
    // read.
    bool intact(uint32_t length) const {
      return length == 0 || (data[0] == fill && memcmp(data, data + 1, length - 1) == 0);
    }
  };

  // As a heap's owner does it: released sections are used again, and every fifth is taken whole.
  template <typename Attempt>
  uint8_t* growing(Attempt attempt) {
    if (void* data = attempt()) return static_cast<uint8_t*>(data);
    // Held across the second attempt, so that no other thread can use up the new section first. It
    // also guards `released`, which the shrink callback fills.
    HeapLock lock(*heap);
    if (released.empty()) released.emplace_back(dsp_address(new_region(kSectionSize)), 0);
    mem_heap_add_section(heap, dsp_pointer(released.back().first), kSectionSize,
                         ++sections_added_ % 5 == 0 ? kSectionWholeBlock : 0);
    released.pop_back();
    return static_cast<uint8_t*>(attempt());
  }

  static uint32_t pick_size(std::mt19937& random) {
    // The limits that stand twice make small blocks more frequent. The added 1 keeps the size from
    // being 0, which the engine answers with null.
    constexpr uint32_t kLimits[] = {16, 48, 48, 200, 200, 1000, 5000, 70'000};
    return 1 + random() % kLimits[random() % std::size(kLimits)];
  }

  void allocate(Live& live, std::mt19937& random) {
    const uint32_t size = live.size = pick_size(random);
    uint32_t alignment = 16;
    switch (random() % 4) {
      case 0:
        live.data = growing([&] { return mem_calloc(heap, size, 1); });
        live.fill = 0;
        ASSERT_TRUE(live.intact(size));
        break;
      case 1:
        // From 1 to 4096. Anything below 16 still gives a multiple of 16, hence the maximum in the
        // last check.
        alignment = 1 << random() % 13;
        live.data = growing([&] { return mem_memalign(heap, alignment, size); });
        break;
      default:
        live.data = growing([&] { return mem_malloc(heap, size); });
    }
    ASSERT_TRUE(is_aligned(dsp_address(live.data), std::max(alignment, 16u)));
  }

  void resize(Live& live, std::mt19937& random) {
    // Half of the resizes add only 0 to 39 bytes, to stay near the edge between growing in place
    // and moving.
    const uint32_t size = random() % 2 ? pick_size(random) : live.size + random() % 40;
    // A failed reallocation leaves the old block intact, so the second attempt can pass the same
    // pointer again.
    live.data = growing([&] { return mem_realloc(heap, live.data, size); });
    ASSERT_TRUE(live.intact(std::min(size, live.size)));
    live.size = size;
  }

  void work(int seed, int steps) {
    // The seed is the thread's number, so each thread's choices repeat from run to run, though not
    // how the threads interleave.
    std::mt19937 random(seed);
    std::vector<Live> blocks(100);
    // An ASSERT in a helper only leaves that helper, so the loop has to look for the failure
    // itself.
    for (int step = 0; step < steps && !HasFailure(); ++step) {
      Live& live = blocks[random() % blocks.size()];
      ASSERT_TRUE(live.intact(live.size)) << "step " << step;
      if (!live.data) {
        allocate(live, random);
      } else if (random() % 3 == 0) {
        resize(live, random);
      } else {
        // Empties the slot first, so that no step can meet the freed pointer again.
        mem_free(heap, std::exchange(live, {}).data);
      }
      // `fill` keeps the low byte of the random number, and memset writes that same byte.
      if (live.data) memset(live.data, live.fill = random(), live.size);
      if (step % 200 == 0) check_heap();
    }
    // Slots that are empty pass null, which mem_free has to accept.
    for (const Live& live : blocks) mem_free(heap, live.data);
  }

  void check_heap() {
    HeapLock lock(*heap);
    // No two free blocks are ever neighbours, and the rover is always on a header.
    EXPECT_EQ(totals().current_block_count, heap->total_blocks);
    mem_find_free_block(heap, 1000);
  }

  int sections_added_ = 0;  // guarded by the heap's lock
};

TEST_P(RandomRun, KeepsContentsAndTotalsAndEndsWithOneFreeBlockToASection) {
  const Variant variant = GetParam();
  start(kSectionSize);
  ASSERT_EQ(memheap_collect_heap_statistics(heap), StatisticsResult::Ok);
  release_sections();
  hprt_set_call_stack_num(heap, variant.depth);
  if (variant.cache) mem_objcache_create(heap, 8 * kKiB, 256);

  test::race(variant.threads, [&](int thread) { work(thread, kSteps / variant.threads); });
  // Cached blocks would show as used in the walk below. Without a cache the call is just refused.
  mem_objcache_delete(heap);

  // More than ten means that sections did come and go, and that at least two were taken whole.
  EXPECT_GT(sections_added_, 10);
  EXPECT_EQ(totals().used_bytes, 0u);
  EXPECT_THAT(layout(), testing::ElementsAre(-int{kSectionSize}));
  for (const Range& range : released) {
    // A released region is still readable, and its first header must describe one free block over
    // the whole section.
    EXPECT_EQ(dsp_pointer<Block>(range.first)->forw_offset, kSectionSize);
  }
  for (uint32_t entry = 0; entry < kTaskEntries; ++entry) {
    // Each byte must have come off the thread that allocated it, through every resize and every
    // release of the cache.
    EXPECT_EQ(heap->task_statistics[entry].current_bytes, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(, RandomRun,
                         testing::Values(Variant{"Plain", 1, false, 0},
                                         Variant{"CacheAndCallStacks", 1, true, 3},
                                         Variant{"Threads", 4, false, 0},
                                         Variant{"ThreadsAndCache", 4, true, 0}),
                         [](const auto& each) { return each.param.name; });

}  // namespace
}  // namespace ravix::hprt
