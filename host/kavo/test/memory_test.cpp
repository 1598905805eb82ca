/*
 * Checks the memory calls by what lies behind the addresses they return: a test maps pages, then
 * compares the physical address or the data found there with what it expects. The process has one
 * address space and one lent pool, which the tests share. Those that need physical pages therefore
 * take them at fixed distances from kLent, and leave none of them in the way of another test.
 */
#include "kavo/memory.h"

#include <gtest/gtest.h>

#include "dsp_ptr.h"
#include "kavo_host/address_space.h"
#include "wire/iova.h"

namespace ravix {
namespace {

using namespace kavo_host;

constexpr uint32_t kPage = KAVO_PAGE_SIZE;
constexpr uint32_t kReadWrite = KAVO_PERM_READ | KAVO_PERM_WRITE;
// Counted in pages from here, the tests name 0 and 1, then 63 to 65 with 79 and 80, then 96 and
// 97, then 128 to 130 and 136. A new test should keep clear of these.
constexpr uint64_t kLent = make_iova(chip::kAppsMemory.address, 3);

uint32_t map(kavo_mem_pool_t pool, uint64_t size, uint32_t perm = kReadWrite) {
  return static_cast<uint32_t>(kavo_mem_mmap4(-1, pool, nullptr, 0, size, perm, 0, -1, 0, 0));
}

// Joins the address and the stream that the lookup reports, so that one comparison checks both.
uint64_t iova_at(uint32_t address) {
  uint64_t physical = 0;
  uint8_t stream_id = 0;
  kavo_lookup_physaddr_64_2(address, 0, &physical, &stream_id);
  return make_iova(physical, stream_id);
}

TEST(Memory, TheLentPoolMapsWhatItWasGivenAndKeepsItWhileMapped) {
  kavo_mem_pool_t pool = 0;
  ASSERT_EQ(kavo_mem_pool_attach("HLOS_PHYSPOOL", &pool), KAVO_EOK);
  EXPECT_EQ(map(pool, kPage), 2u);

  ASSERT_EQ(pool_add_pages({kLent, kPage}), KAVO_EOK);
  ASSERT_EQ(pool_add_pages({kLent + kPage, kPage}), KAVO_EOK);
  // 100 bytes take a whole page, here the second one, and the offset of 8 carries over to the
  // physical address.
  const uint32_t retry = map(pool, 100);
  EXPECT_EQ(iova_at(retry + 8), kLent + kPage + 8);
  *dsp_pointer<int>(retry) = 1;
  EXPECT_NE(pool_remove_pages({kLent + kPage, kPage}), KAVO_EOK);
  ASSERT_EQ(kavo_mem_munmap(dsp_pointer(retry), 100), KAVO_EOK);

  // The two pages were lent one by one, yet one mapping can span them. The second held a 1 a
  // moment ago and must read as zero again.
  const uint32_t spanning = map(pool, 2 * kPage);
  EXPECT_EQ(iova_at(spanning), kLent);
  EXPECT_EQ(*dsp_pointer<int>(spanning + kPage), 0);
  // Ends half of the mapping: the first page may then leave the pool, while the second keeps its
  // place.
  ASSERT_EQ(kavo_mem_munmap(dsp_pointer(spanning), kPage), KAVO_EOK);
  EXPECT_EQ(pool_remove_pages({kLent, kPage}), KAVO_EOK);
  EXPECT_EQ(iova_at(spanning + kPage), kLent + kPage);
}

TEST(Memory, OnlyPagesOfTheApplicationsThatNothingHoldsJoinTheLentPool) {
  // No other test uses these.
  const uint64_t pooled = kLent + 64 * kPage;
  const uint64_t mapped = kLent + 80 * kPage;
  const uint32_t mapped_at = map_physical({mapped, kPage}, kReadWrite);
  ASSERT_NE(mapped_at, 0u);
  ASSERT_EQ(pool_add_pages({pooled, 2 * kPage}), KAVO_EOK);

  // Names the same physical page under another stream. Overlaps must be found by the physical
  // address, whatever the stream.
  const auto with_stream = [](uint64_t iova, uint8_t stream_id) {
    return make_iova(iova_physical(iova), stream_id);
  };
  const uint64_t dsp = chip::kDspMemory.address;
  const uint64_t apps_end = chip::kAppsMemory.address + chip::kAppsMemory.size;
  // Two extents in the DSP's own memory, two that reach a page beyond either end of the
  // applications' memory, and four that touch a page which is pooled or mapped already, one of
  // them by a single byte.
  const struct {
    chip::Extent extent;
    int code;
  } kCases[] = {
      {{dsp, kPage}, KAVO_EINVALID},
      {{make_iova(dsp, 3), kPage}, KAVO_EINVALID},
      {{make_iova(chip::kAppsMemory.address - kPage, 3), 2 * kPage}, KAVO_EINVALID},
      {{make_iova(apps_end - kPage, 3), 2 * kPage}, KAVO_EINVALID},
      {{pooled + kPage, 1}, KAVO_EEXISTS},
      {{with_stream(pooled - kPage, 7), 2 * kPage}, KAVO_EEXISTS},
      {{mapped, kPage}, KAVO_EEXISTS},
      {{with_stream(mapped - kPage, 5), 2 * kPage}, KAVO_EEXISTS},
  };
  for (const auto& [extent, code] : kCases) {
    EXPECT_EQ(pool_add_pages(extent), code) << std::hex << extent.address << " " << extent.size;
  }

  // Once out of the pool and unmapped, the pages may be lent again.
  ASSERT_EQ(pool_remove_pages({pooled, 2 * kPage}), KAVO_EOK);
  unmap_containing(mapped_at);
  for (const uint64_t page : {pooled, mapped}) {
    EXPECT_EQ(pool_add_pages({with_stream(page, 5), kPage}), KAVO_EOK);
    EXPECT_EQ(pool_remove_pages({with_stream(page, 5), kPage}), KAVO_EOK);
  }
}

TEST(Memory, AReservationTakesMappingsAndOutlivesThem) {
  const uint64_t shared = kLent + 96 * kPage;  // no other test uses it
  const uint32_t reserved = map(KAVO_POOL_DEFAULT, 4 * kPage, KAVO_PERM_NONE);
  const uint32_t inside = reserved + kPage;
  // Starting 5 bytes into a page, a page's length touches two pages. The mapping thus also fills
  // inside + kPage, and the next attempt there fails.
  ASSERT_EQ(map_physical({shared + 5, kPage}, kReadWrite, inside), inside);
  EXPECT_EQ(map_physical({shared, kPage}, kReadWrite, inside + kPage), 0u);
  *dsp_pointer<int>(inside) = 7;
  const uint32_t alias = map_physical({shared, kPage}, KAVO_PERM_READ);
  EXPECT_EQ(*dsp_pointer<int>(alias), 7);

  unmap_containing(inside);
  unmap_containing(alias);
  EXPECT_FALSE(find_mapping(inside) || find_mapping(alias));
  // Unsigned, so an address below the reservation wraps to a large number and passes too: one
  // comparison shows that the new page lies outside all four.
  EXPECT_GE(map_private(kPage) - reserved, 4 * kPage);
  EXPECT_EQ(kavo_mem_munmap4(-1, reserved, 4 * kPage, KAVO_MAP_VA_ONLY), KAVO_EOK);
  EXPECT_EQ(map_private(4 * kPage), reserved);
}

// Whoever ends a mapping, and whatever part of it, it stays while a call holds it. A record ends
// only as a record, and a reservation only once nothing in it stays.
TEST(Memory, EveryEndOfAMappingWaitsForItsCallsAndLeavesARecordToItsOwnEnd) {
  const uint64_t lent = kLent + 128 * kPage;  // no other test uses these
  const uint32_t used = map_lent({lent, 3 * kPage}, kReadWrite);
  ASSERT_NE(used, 0u);
  const Use hold = use(used);
  ASSERT_EQ(hold.address, used);
  // Both calls succeed at once, but the pages stay until the hold ends. The third page is never
  // asked to go and outlives the hold.
  EXPECT_EQ(kavo_mem_munmap4(-1, used + kPage, kPage, 0), KAVO_EOK);
  EXPECT_EQ(kavo_mem_munmap(dsp_pointer(used), kPage), KAVO_EOK);
  for (uint32_t page = used; page < used + 3 * kPage; page += kPage) {
    // An empty Mapping stands in for a missing one, so a lost page fails the comparison instead of
    // breaking the test.
    EXPECT_EQ(find_mapping(page).value_or(Mapping{}).iova, lent + (page - used));
  }
  *dsp_pointer<int>(used + kPage) = 1;
  end_use(hold);
  EXPECT_FALSE(find_mapping(used) || find_mapping(used + kPage));
  EXPECT_TRUE(unmap_containing(used + 2 * kPage));

  const uint32_t reserved = map(KAVO_POOL_DEFAULT, 2 * kPage, KAVO_PERM_NONE);
  const uint32_t record = map_record({lent + 8 * kPage, kPage}, kReadWrite, reserved, -1);
  ASSERT_EQ(record, reserved);
  // Neither of the ordinary ways ends a record, and while it stays its reservation cannot go
  // either. After unmap_record, both are free to go.
  EXPECT_EQ(kavo_mem_munmap(dsp_pointer(record), kPage), KAVO_EINVALID);
  EXPECT_FALSE(unmap_containing(record));
  EXPECT_EQ(kavo_mem_munmap4(-1, reserved, 2 * kPage, KAVO_MAP_VA_ONLY), KAVO_EINVALID);
  EXPECT_TRUE(find_mapping(record));
  EXPECT_TRUE(unmap_record(-1, record, kPage));
  EXPECT_EQ(kavo_mem_munmap4(-1, reserved, 2 * kPage, KAVO_MAP_VA_ONLY), KAVO_EOK);
}

TEST(Memory, WhatCannotBeMappedOrProtectedIsRefused) {
  EXPECT_EQ(map_private(1 << 30), 0u);
  EXPECT_EQ(map_private(UINT64_MAX), 0u);
  EXPECT_EQ(map_physical({kPage, kPage}, kReadWrite), 0u);
  // Another test's mapping may lie right after a page of its own: the page after it is made free.
  const uint32_t page = map_private(2 * kPage);
  ASSERT_EQ(kavo_mem_munmap(dsp_pointer(page + kPage), kPage), KAVO_EOK);
  // Starting one byte in, a page's length runs into the page just freed and is refused; a single
  // byte stays within the first page.
  EXPECT_NE(kavo_mem_mprotect(dsp_pointer(page + 1), kPage, KAVO_PERM_READ), KAVO_EOK);
  EXPECT_EQ(kavo_mem_mprotect(dsp_pointer(page + 1), 1, KAVO_PERM_READ), KAVO_EOK);
}

TEST(Memory, TheInitialHeapIsHandedOverOnce) {
  auto* region = static_cast<uint32_t*>(sys_sbrk(1));
  ASSERT_NE(region, nullptr);
  // The region's first word holds its size, so the last byte, at size - 1, must be mapped as well.
  // A second request gets null, so this test can pass once per process.
  EXPECT_GT(*region, 1u << 20);
  EXPECT_NE(iova_at(dsp_address(region) + *region - 1), 0u);
  EXPECT_EQ(sys_sbrk(1), nullptr);
}

}  // namespace
}  // namespace ravix
