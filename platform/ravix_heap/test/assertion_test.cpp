// Damage and misuse are caught before they spread.
#include <algorithm>
#include <functional>

#include "engine_fixture.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"

namespace ravix::hprt {
namespace {

using EngineAssertion = EngineTest;

constexpr char kCached[] = "(!((mem_block_header_type*)freeBlock)->obj_flag)";
constexpr char kOutside[] = "BOUNDARY_CHECK_SECTIONS(theBlock, heap_ptr)";

TEST_F(EngineAssertion, AnyChangeToACheckedHeaderByteIsCaught) {
  start();
  take(40);
  std::byte* data = take(40);
  take(40);
  for (std::byte* byte = data - 16; byte < data - 8; ++byte) {
    for (int change = 1; change <= 0xff; ++change) {
      *byte ^= std::byte(change);
      EXPECT_NE(assertion_of([&] { mem_free(heap, data); }), "");
      EXPECT_NE(assertion_of([&] { mem_realloc(heap, data, 100); }), "");
      *byte ^= std::byte(change);
    }
  }
  // Nothing was touched, and the lock is free for another thread.
  test::race(1, [&](int) { mem_free(heap, data); });
  EXPECT_EQ(totals().used_bytes, 80u);
}

TEST_F(EngineAssertion, EachMisuseNamesItsCheck) {
  std::byte *before, *data, *after;
  alignas(16) std::byte foreign[32]{};
  const auto free_data = [&] { mem_free(heap, data); };
  const struct {
    std::function<void()> prepare, act;
    const char* expression;
  } cases[] = {
      {free_data, free_data, "!theBlock->free_flag"},
      {[&] { mem_free(heap, before), free_data(); }, free_data,
       "forw_offset >= sizeof(freeBlockList)"},
      // The cache is at its limit after the first free.
      {[&] { mem_objcache_create(heap, 1, 64), free_data(); }, free_data, kCached},
      {[&] { mem_objcache_create(heap, 1, 64), free_data(); }, [&] { mem_realloc(heap, data, 1); },
       kCached},
      {[&] { data = foreign + 16; }, free_data, kOutside},
      {[&] { Block::of(data)->section_index = 255; }, free_data, kOutside},
      // An aligned pointer's record that names a slot past the table is not believed. The two frees
      // leave bytes that are not zero in the free history, which lies just past the table.
      {[&] {
         mem_free(heap, before), mem_free(heap, after);
         add_section(128 * kKiB, kSectionWholeBlock);
         data = static_cast<std::byte*>(mem_memalign(heap, 4096, 64 * kKiB));
         AlignedPointerRecord& record = *AlignedPointerRecord::below(data);
         record.section_index = 255;
         record.check = heap->magic_num_aligned ^ record.digest();
       },
       free_data, kOutside},
      {[&] { Block::of(data)->forw_offset = 0xfffffff0; }, free_data,
       "FRD_OFFSET_CHECK_SECTIONS(theBlock, heap_ptr)"},
      {[&] { memset(data, 0, 49); }, free_data,
       "!INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used, pblk)"},
      {[&] { mem_free(heap, after), Block::of(after)->caller = 4; }, free_data,
       "!INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk)"},
      {[&] { ++heap->used_bytes; }, [&] { totals(); },
       "totals->used_bytes == heap_ptr->used_bytes"},
      {[&] { stop(); }, free_data, "heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]"},
      {[] {}, [] { mem_malloc(nullptr, 1); }, "heap_ptr != NULL"},
      {[] {}, [&] { add_section(31); }, "(chunks*kMinChunkSize) >= (2*kMinChunkSize-1)"},
  };
  for (const auto& each : cases) {
    start();
    before = take(40), data = take(40), after = take(40);
    each.prepare();
    EXPECT_EQ(assertion_of(each.act), each.expression);
  }
}

TEST_F(EngineAssertion, TheTablesOfSectionsAndOfHeapsHaveTheirLimits) {
  test::LogCapture log;
  start();
  std::byte* memory = new_region(64 * kKiB);
  for (int section = 1; section < 255; ++section) mem_heap_add_section(heap, memory += 32, 32, 0);
  EXPECT_EQ(assertion_of([&] { add_section(32); }),
            "heap_ptr->number_of_sections < MEM_HEAP_SECTIONS_MAX");
  EXPECT_EQ(totals().current_block_count, 255u);

  std::vector<mem_heap_type> others(MAX_HEAP_INIT);
  const auto start_others = [&] {
    for (mem_heap_type& other : others) mem_init_heap(&other, memory += 32, 32, nullptr);
  };
  EXPECT_EQ(assertion_of(start_others), "magic_num_index < MAX_HEAP_INIT");

  // Even a teardown that is refused frees a slot, but only one however often it is tried.
  take(7);
  mem_deinit_heap(heap);
  mem_deinit_heap(heap);
  EXPECT_TRUE(log.contains("Deinit Unsuccessful, used bytes is 7"));
  const auto running = [&] { return std::count_if(others.begin(), others.end(), is_running); };
  const auto running_before = running();
  mem_init_heap(&others.back(), memory += 32, 32, nullptr);
  EXPECT_EQ(assertion_of(start_others), "magic_num_index < MAX_HEAP_INIT");
  EXPECT_EQ(running(), running_before + 1);
  for (mem_heap_type& other : others) mem_deinit_heap(&other);
}

}  // namespace
}  // namespace ravix::hprt
