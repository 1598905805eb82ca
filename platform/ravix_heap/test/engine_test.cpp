// The engine's formats, its choices of block, and its callbacks and queries.
#include <span>

#include "engine/bins.h"
#include "engine/statistics.h"
#include "engine_fixture.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"

namespace ravix::hprt {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Copies the words out, so a matcher compares a snapshot and not memory that later calls may
// change.
std::vector<uint32_t> words_at(const void* address, size_t count) {
  const auto* words = static_cast<const uint32_t*>(address);
  return {words, words + count};
}

// A block is a 16-byte header followed by its data, in sizes that are multiples of 16. take(1)
// needs 17 bytes and gets 32, which leaves 4064 of the 4096 free. The words are compared as raw
// numbers, so a change to the layout or to the check word fails here even if the engine still
// agrees with itself.
TEST_F(EngineTest, HeadersTrailersAndRecordsHaveTheirFixedBytes) {
  std::byte* region = start(4096);
  hprt_heap_set_instance_num(heap);
  ASSERT_EQ(take(1), region + 16);
  // Check word 0xabcd ^ 0x1f00 ^ 0x20; section 0; first, with a slack of 15.
  EXPECT_THAT(words_at(region, 2), ElementsAre(0x1f00b4ed, 32));
  // The upper half of the fourth header word holds the instance number, which the one call above
  // has brought to 1.
  EXPECT_EQ(words_at(region, 4)[3] >> 16, 1u);
  // Check word 0xabcd ^ 0x6000 ^ 0x0fe0; free and last; no links.
  EXPECT_THAT(words_at(region + 32, 4), ElementsAre(0x6000c42d, 4064, 0, 0));
  // The trailer fills the last 16 bytes of the free block, since 32 + 4064 - 16 = 4080. It repeats
  // the block's size between guard words, which lets a later free find the start of a free
  // neighbour that lies before it.
  EXPECT_THAT(words_at(region + 4080, 4), ElementsAre(0xabcddcba, 4064, 0xabcddcba, 0xabcddcba));

  // The free part of the first section runs from region + 32 to region + 4096 and has no multiple
  // of 4096 inside it, so the aligned request has to go to the new section.
  const uint32_t data = dsp_address(add_section(64 * kKiB, kSectionWholeBlock)) + 16;
  auto* aligned = static_cast<std::byte*>(mem_memalign(heap, 4096, 100));
  ASSERT_EQ(dsp_address(aligned), data + 4080);
  // The 8 bytes before an aligned pointer lead back to the block: a marked check word, then the
  // address where the block's data really begins. The check covers the mark 0x0101 and both halves
  // of that address; the shift binds tighter than the XOR.
  const uint32_t check = 0xabcd ^ 0x0101 ^ (data & 0xffff) ^ data >> 16;
  EXPECT_THAT(words_at(aligned - 8, 2), ElementsAre(0x01010000 | check, data));
  // The section taken as a whole block is not split: 100 bytes occupy all 64 KiB of it.
  EXPECT_THAT(layout(), ElementsAre(32, -4064, 64 * kKiB));
}

// Allocates, and tells where it returns to.
[[gnu::noinline]] std::byte* take_here(mem_heap_type* heap, uint32_t size, uint32_t* back) {
  *back = dsp_address(__builtin_return_address(0));
  return static_cast<std::byte*>(mem_malloc(heap, size));
}

// With a depth of 3 the record is four words, a check word and three return addresses, so the
// block's size grows from 100 to 116. Header and data make 132 bytes, rounded up to 144, and the
// record sits in the last 16 of them, at data + 144 - 16 - 16 = data + 112. The header's caller
// field then holds the address of the record.
TEST_F(EngineTest, ACallStackRecordEndsItsBlock) {
  start();
  hprt_set_call_stack_num(heap, 3);
  uint32_t back;
  std::byte* data = take_here(heap, 100, &back);
  EXPECT_EQ(mem_get_block_size(heap, data), 116u);
  EXPECT_EQ(Block::of(data)->forw_offset, 144u);
  ASSERT_EQ(Block::of(data)->caller, dsp_address(data + 112));
  const auto record = words_at(data + 112, 4);
  // Return address 0 lies in the code that called the engine, 1 where that code returns to.
  const uint32_t caller = dsp_address(reinterpret_cast<void*>(&take_here));
  EXPECT_GT(record[1], caller);
  EXPECT_LT(record[1], caller + 256);
  EXPECT_EQ(record[2], back);
  EXPECT_NE(record[3], 0u);
  // The first word is chosen so that all four XOR to 0xabcd, which ties the check to each of the
  // three addresses.
  EXPECT_EQ(record[0] ^ record[1] ^ record[2] ^ record[3], 0xabcdu);
}

// The limit is 31 bytes because the start may have to move up by 15 to reach a multiple of 16 and
// one header of 16 must still fit. Here region + 1 moves up to region + 16, and the 16 bytes up to
// region + 32 form a single free block. Even one byte needs a block of 32, so the allocation
// fails.
TEST_F(EngineTest, TheSmallestRegionHoldsOneBareHeader) {
  std::byte* region = new_region(4096);
  EXPECT_EQ(assertion_of([&] { mem_init_heap(heap, region, 30, nullptr); }),
            "heap_mem_size >= (2*kMinChunkSize-1)");
  mem_init_heap(heap, region + 1, 31, nullptr);
  mem_init_heap(heap, region, 4096, nullptr);  // runs already
  EXPECT_THAT(layout(), ElementsAre(-16));
  EXPECT_EQ(take(1), nullptr);
}

// Adding the header to 0xfffffff0 wraps to 0, while 0xffffffe0 becomes 0xfffffff0, which does not
// wrap but fits nowhere. The calloc product is 2^32, which is 0 in 32 bits. An alignment of 24 or
// 0 is no power of two, and 0x80000000 is one that this heap cannot meet.
TEST_F(EngineTest, ImpossibleRequestsGetNullAndChangeNothing) {
  start();
  test::LogCapture log;
  void* kept = take(10);
  for (void* result :
       {mem_malloc(heap, 0), mem_malloc(heap, 0xfffffff0), mem_malloc(heap, 0xffffffe0),
        mem_calloc(heap, 0x10000, 0x10000), mem_memalign(heap, 24, 8), mem_memalign(heap, 0, 8),
        mem_memalign(heap, 0x80000000, 8), mem_realloc(heap, kept, 0xfffffff0),
        mem_realloc(heap, kept, kMiB)}) {
    EXPECT_EQ(result, nullptr);
  }
  // used_bytes counts what was asked for, without header or rounding. The 10 bytes of the kept
  // block show that the failed reallocations did not give it up.
  EXPECT_EQ(totals().used_bytes, 10u);
  EXPECT_THAT(
      log.messages(),
      testing::Contains(" mem_calloc_debug() Integer overflow elt_count = 65536 elt_size =65536"));
}

// A request for 0x9000 needs a block of 0x9010. The section of 0x9040 lies in a higher bin and is
// taken first, without a look at the request's own bin. The next request has to walk that bin past
// its head of 0x9000, which is 16 bytes short, to the block of 0x9020. The third finds only the
// short one and fails.
TEST_F(EngineTest, ALargeRequestSearchesItsOwnBinOnlyWhenNoHigherOneHasABlock) {
  start(64);
  std::byte* fitting = add_section(0x9020);
  add_section(0x9000);  // the same bin, and at its head
  std::byte* larger = add_section(0x9040);
  EXPECT_EQ(take(0x9000), larger + 16);
  // The answer is 0x9000 although the free block of 0x9020 is still there.
  EXPECT_EQ(findLargestBlockSize(*heap), 0x9000u);
  EXPECT_EQ(take(0x9000), fitting + 16);
  EXPECT_EQ(take(0x9000), nullptr);
}

// Shrinking the first block leaves a free tail of exactly `size` bytes between two used blocks.
// The sizes start at 16, a bare header without room for a separate trailer, and the merge has to
// work for that one too: freeing the second block then gives one of 16 + 32 = 48. The third block
// keeps the free rest of the heap from joining in.
TEST_F(EngineTest, AFreeMergesBackwardsWithANeighbourOfAnySize) {
  for (const int size : {16, 32, 48, 4096}) {
    start(8192);
    void* first = take(16 + size);
    void* second = take(16);
    take(16);
    mem_realloc(heap, first, 16);
    ASSERT_THAT(layout(), ElementsAre(32, -size, 32, 32, size + 96 - 8192));
    mem_free(heap, second);
    EXPECT_THAT(layout(), ElementsAre(32, -size - 32, 32, size + 96 - 8192));
  }
}

// The blocks of 96, 96 and 832 bytes fill the heap, so the first one is the only free neighbour.
// Its trailer is at first + 64, which is 96 less the header and the trailer itself. Without a
// valid trailer the second free cannot find the start of the block before it, and both stay apart
// until a walk that merges goes forward from header to header.
TEST_F(EngineTest, ASpoiltTrailerOnlyPreventsTheMerge) {
  start(1024);
  std::byte* first = take(80);
  std::byte* second = take(80);
  take(816);
  mem_free(heap, first);
  memset(first + 64, 0xff, 16);
  mem_free(heap, second);
  EXPECT_THAT(layout(false), ElementsAre(-96, -96, 832));
  EXPECT_THAT(layout(true), ElementsAre(-192, 832));
}

// 300 bytes need 316, rounded to a block of 320; shrinking to 10 leaves 32 and a free tail of 288.
// Growing to 304 takes back exactly those 288. One byte more needs 336, but the next block is in
// use, so the data moves into the free 672 and leaves the old 320 behind.
TEST_F(EngineTest, ReallocationStaysInPlaceWhileTheFollowerIsFree) {
  start(1024);
  void* data = take(100);
  EXPECT_EQ(mem_realloc(heap, data, 300), data);
  take(16);
  EXPECT_EQ(mem_realloc(heap, data, 10), data);
  EXPECT_THAT(layout(), ElementsAre(32, -288, 32, -672));
  EXPECT_EQ(mem_realloc(heap, data, 304), data);
  EXPECT_NE(mem_realloc(heap, data, 305), data);
  EXPECT_THAT(layout(), ElementsAre(-320, 32, 336, -336));
  EXPECT_EQ(totals().current_block_count, heap->total_blocks);
}

// The block fills its section of 128 bytes, so it has no follower to grow into, even though the
// heap owns memory at higher addresses. It must move, to a block of 224. The walk begins with the
// section that started the heap and not with the lowest address.
TEST_F(EngineTest, ASectionsLastBlockMovesEvenWhenTheFirstSectionLiesAboveIt) {
  std::byte* region = new_region(8192);
  mem_init_heap(heap, region + 4096, 4096, nullptr);
  mem_heap_add_section(heap, region, 128, 0);
  void* data = take(112);
  ASSERT_EQ(data, region + 16);
  EXPECT_EQ(mem_realloc(heap, data, 200), region + 4096 + 16);
  EXPECT_THAT(layout(), ElementsAre(224, -3872, -128));
}

// The pointer is not where the block's data begins, so a reallocation has to copy from the pointer
// itself; the 8 bytes are the word and its terminator. The good call moves them to the first
// section, which frees the whole section of 16 KiB.
TEST_F(EngineTest, APointerInsideAWholeBlockSurvivesAFailedAndAGoodReallocation) {
  start(1024);
  add_section(16 * kKiB, kSectionWholeBlock);
  auto* text = static_cast<char*>(mem_memalign(heap, 1024, 8));
  strcpy(text, "aligned");
  EXPECT_EQ(mem_realloc(heap, text, kMiB), nullptr);
  EXPECT_STREQ(static_cast<char*>(mem_realloc(heap, text, 8)), "aligned");
  EXPECT_THAT(layout(), ElementsAre(32, -992, -16384));
}

// The cache may hold 96 bytes in blocks of up to 64. Two freed blocks of 48 fill it, and the third
// is freed for real. Cached blocks still count as used in a walk. A request for 20 needs 48 and
// gets the block cached last; one for 40 needs 64, which the cached 48 cannot serve, so it comes
// from the heap.
TEST_F(EngineTest, TheObjectCacheServesExactSizesUpToItsLimit) {
  start(1024);
  EXPECT_EQ(mem_objcache_delete(heap), kRefused);
  EXPECT_EQ(mem_objcache_create(heap, 0x6400001, 64), kRefused);
  EXPECT_EQ(mem_objcache_create(heap, 4096, 0x401), kRefused);
  EXPECT_EQ(mem_objcache_create(heap, 96, 64), kAccepted);
  EXPECT_EQ(mem_objcache_create(heap, 96, 64), kRefused);

  mem_free(heap, mem_memalign(heap, 16, 100));  // too large itself, and its padding is not cached
  void* blocks[] = {take(32), take(32), take(32)};
  for (void* block : blocks) mem_free(heap, block);
  EXPECT_THAT(layout(), ElementsAre(48, 48, -928));
  EXPECT_EQ(take(20), blocks[1]);
  EXPECT_EQ(take(40), blocks[2]);

  // Deleting the cache frees what it still holds, here the first block of 48.
  EXPECT_EQ(mem_objcache_delete(heap), kAccepted);
  EXPECT_THAT(layout(), ElementsAre(-48, 48, 64, -864));
  EXPECT_EQ(totals().used_bytes, 60u);
}

// Its tail would sit in the cache for good, and hold on to the section it lies in.
TEST_F(EngineTest, TheBareTailOfAShrunkenBlockMergesInsteadOfBeingCached) {
  // Shrinking from 40 to 20 bytes turns a block of 64 into 48 and a tail of 16, which is small
  // enough for the cache's limit of 32. The tail must join the free 4048 all the same. The block
  // of 48 is over the limit, so freeing it empties the section, which is then released.
  start(1024);
  release_sections();
  add_section(4096);
  ASSERT_EQ(mem_objcache_create(heap, 4096, 32), kAccepted);
  take(1000);  // the first section is full
  void* data = take(40);
  EXPECT_EQ(mem_realloc(heap, data, 20), data);
  EXPECT_EQ(heap->cache.bytes, 0u);
  EXPECT_THAT(layout(), ElementsAre(1024, 48, -4048));
  mem_free(heap, data);
  EXPECT_EQ(released.size(), 1u);
  EXPECT_EQ(mem_objcache_delete(heap), kAccepted);
}

TEST_F(EngineTest, EmptySectionsAreReleasedAboveTheMarkUnlessAnAllocationAwaitsThem) {
  start(1024);
  release_sections();
  take(16);
  // The region starts 8 bytes off a multiple of 16, so 4088 bytes leave 4080 to use. The release
  // names the address that was given and the usable size.
  std::byte* odd = new_region(4096) + 8;
  mem_heap_add_section(heap, odd, 4088, 0);
  std::byte* awaited = add_section(8192, kSectionForAllocation);
  std::byte* small = take(16);

  mem_heap_thresholds marks{1, 8192};
  mem_heap_set_thresholds(heap, &marks);
  mem_free(heap, small);
  EXPECT_THAT(released, IsEmpty());

  // One byte less in the mark is enough: at 8192 the same kind of free released nothing.
  marks.section_release = 8191;
  mem_heap_set_thresholds(heap, &marks);
  mem_free(heap, take(16));
  EXPECT_THAT(released, ElementsAre(Range(dsp_address(odd), 4080)));
  EXPECT_THAT(layout(), ElementsAre(32, -992, -8192));

  // Only the awaited section can hold 5000 bytes. Once an allocation has used it, it is released
  // like any other when it falls empty.
  mem_free(heap, take(5000));
  EXPECT_EQ(released.back(), Range(dsp_address(awaited), 8192));
  // The search must not return to a released section. What it finds is the free block right behind
  // the first block.
  EXPECT_EQ(mem_find_free_block(heap, 64), heap->first_block->end());
}

// Otherwise a thread that allocates and frees in a loop takes away each section that another has
// just added, until that one's attempts run out and end the PD.
TEST_F(EngineTest, AnAwaitedSectionStaysEvenWhenAFreeEmptiesTheHeap) {
  start(1024);
  release_sections();
  add_section(8192, kSectionForAllocation);
  mem_free(heap, take(16));
  EXPECT_THAT(released, IsEmpty());

  // Lifts the hold by hand, as no allocation has used the section. Of the two empty sections the
  // next free releases just one.
  hprt_heap_update_malloc_in_progress(heap, false);
  mem_free(heap, take(16));
  EXPECT_EQ(released.size(), 1u);
}

// The callbacks are plain function pointers and cannot capture, so the counters are static. When
// 30 KiB no longer fit, allocation_failed adds 32 KiB and the retry succeeds without a call of the
// hook. A request for 40,000 bytes exceeds such a section, so it fails and the hook hears its
// size.
TEST_F(EngineTest, CallbacksHearOfALowHeapOnceAndMayRescueAnAllocation) {
  static int low_calls;
  static uint32_t unmet;
  start(128 * kKiB);
  const mem_heap_callbacks callbacks{.low_heap = [](mem_heap_type*) { return ++low_calls; },
                                     .allocation_failed =
                                         [](mem_heap_type* full, uint32_t) {
                                           mem_heap_add_section(full, new_region(32 * kKiB),
                                                                32 * kKiB, 0);
                                         }};
  mem_heap_register_callbacks(heap, &callbacks);
  mem_allocator_failed_hook = [](mem_heap_type*, uint32_t size) { unmet = size; };

  take(60 * kKiB);
  EXPECT_EQ(low_calls, 0);
  take(30 * kKiB);
  take(30 * kKiB);
  EXPECT_EQ(low_calls, 1);
  EXPECT_NE(take(30 * kKiB), nullptr);
  EXPECT_EQ(low_calls, 2);
  EXPECT_EQ(unmet, 0u);
  EXPECT_EQ(take(40'000), nullptr);
  EXPECT_EQ(unmet, 40'000u);
  // The hook is a global and would outlive this test.
  mem_allocator_failed_hook = nullptr;
}

// The blocks are 112, 320 and 224 bytes with a fence of 32 behind each, and a last one of 272
// fills the 1024. The fences keep the freed runs from merging.
TEST_F(EngineTest, QueriesDescribeTheBlocks) {
  start(1024);
  void* runs[3];
  std::byte* fences[3];
  for (int i = 0; const uint32_t size : {96, 304, 208}) {
    runs[i] = take(size);
    fences[i++] = take(10);
  }
  take(256);
  for (void* run : runs) mem_free(heap, run);

  uint32_t sizes[2];
  // The two largest free blocks, in rising order and without their headers: 224 - 16 and 320 - 16.
  mem_heap_get_freeblock_info(heap, 2, sizes);
  EXPECT_THAT(sizes, ElementsAre(208, 304));

  AllocationRecord records[5];
  mem_heap_get_alloc_info(heap, 5, records);
  EXPECT_EQ(Range(records[1].block, records[1].size), Range(dsp_address(fences[1]) - 16, 10));
  // Four blocks are in use, so the fifth record is zero.
  EXPECT_EQ(records[4].block, 0u);

  const mem_heap_totals sums = totals();
  // The byte counts add up to the heap: 7 headers of 16 make 112, 256 + 3 * 10 = 286 are used, 96
  // + 304 + 208 = 608 are free, and 3 fences waste 6 each, which is 18. Together they are 1024,
  // and 286 + 608 gives the 894.
  EXPECT_THAT(words_at(&sums, 10), ElementsAre(1024, 7, 4, 112, 286, 608, 18, 304, 894, 304));
  EXPECT_EQ(mem_heap_consumed(heap), 286u + 112);
}

TEST_F(EngineTest, ABlockCountsForTheThreadThatAllocatedIt) {
  start();
  ASSERT_EQ(memheap_collect_heap_statistics(heap), StatisticsResult::Ok);
  void* data = nullptr;
  kavo_thread_t owner = 0;
  test::race(1, [&](int) {
    owner = kavo_thread_get_id();
    data = take(1000);
    take(24);
    data = mem_realloc(heap, data, 1500);
  });
  // Looked up before the free, while the block still names its owner.
  const TaskStatistics& task = *statistics_of(*heap, *Block::of(data));
  mem_free(heap, data);
  EXPECT_EQ(task.thread, owner);
  // The main thread frees the block, but the bytes come off the thread that allocated them. The
  // peak is 1500 + 24, so the old 1000 bytes are not counted together with the new 1500.
  EXPECT_EQ(task.current_bytes, 24u);
  EXPECT_EQ(task.peak_bytes, 1524u);

  const char* name = nullptr;
  EXPECT_EQ(memheap_get_task_name(heap, owner, &name), StatisticsResult::Ok);
  EXPECT_EQ(name, task.name);
  EXPECT_EQ(memheap_get_task_name(heap, 1024, &name), StatisticsResult::BadArgument);
}

// A refusal does not stop the other words. In the second case 32 against 64 is no range, so both
// become 0, while 1, 4 and 100 are stored. A fourth word of 0 becomes 255. A fifth word of 5 is
// dropped to 0 beside a 4 but kept beside 255.
TEST_F(EngineTest, AQuarantineConfigurationAppliesEveryAcceptableWord) {
  const struct {
    uaf_config given;
    int result;
    std::vector<uint32_t> stored;
  } cases[] = {
      {{1, 64, 32, 4, 5, 100}, kAccepted, {1, 64, 32, 4, 0, 100}},
      {{1, 32, 64, 4, 5, 100}, kRefused, {1, 0, 0, 4, 0, 100}},
      {{0, 0, 64, 0, 5, 0}, kRefused, {0, 0, 64, 255, 5, 0}},
      {{}, kRefused, {0, 0, 0, 255, 32, 0}},
  };
  for (const auto& each : cases) {
    // A new heap for each case, so that no word is left over from the one before.
    start();
    EXPECT_EQ(mem_heap_set_uaf_config(heap, &each.given), each.result);
    EXPECT_EQ(words_at(&heap->debug.uaf, 6), each.stored);
  }
}

}  // namespace
}  // namespace ravix::hprt
