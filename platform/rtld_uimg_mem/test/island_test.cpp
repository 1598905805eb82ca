/*
 * Drives the two heaps and the page mapper through their public calls and checks addresses, log
 * lines and mappings. The heaps are static and outlive a test, so the data blocks taken here are
 * given back, and a later test starts with a whole data heap.
 */
#include "rtld_uimg_mem/island.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kavo/memory.h"
#include "kavo_host/address_space.h"
#include "support/log_capture.h"

namespace ravix {
namespace {

// 0 when it is refused.
uint32_t allocate_data(uint32_t size) {
  uint32_t address = 0;
  uint32_t write_address = 0;
  return rtld_uimg_mem_rw_malloc(size, &address, &write_address) == 0 ? address : 0;
}

TEST(IslandHeap, TakesTheSmallestGapThatFitsAndMergesWhatIsFreed) {
  // Sizes round up to 4, so the six blocks start at base + 0, 32, 36, 52, 64 and 80.
  const uint32_t base = allocate_data(32);
  const uint32_t blocks[] = {base,
                             allocate_data(1),
                             allocate_data(16),
                             allocate_data(10),
                             allocate_data(16),
                             allocate_data(4)};
  EXPECT_EQ(blocks[2], base + 36);
  EXPECT_EQ(blocks[4], base + 64);
  // Leaves gaps of 32 at 0, 16 at 36 and 16 at 64, besides the large rest. A request for 16 passes
  // over the 32 and takes the lower of the two equal gaps.
  for (const int index : {4, 0, 2}) rtld_uimg_mem_rw_free(blocks[index]);
  EXPECT_EQ(allocate_data(16), blocks[2]);

  // An address inside a block is not a block's address, so this must free nothing.
  rtld_uimg_mem_rw_free(blocks[2] + 4);
  for (const int index : {3, 1, 5}) rtld_uimg_mem_rw_free(blocks[index]);
  // One block of 16 bytes is still in use, so the whole 140 KiB cannot fit. Freeing it must join
  // the gaps on both sides into one.
  EXPECT_EQ(allocate_data(140 * 1024), 0u);
  rtld_uimg_mem_rw_free(blocks[2]);
  EXPECT_EQ(allocate_data(140 * 1024), base);
  rtld_uimg_mem_rw_free(base);
}

TEST(IslandHeap, RefusesSizesThatRoundToNothing) {
  const test::LogCapture log;
  for (const uint32_t size : {0u, 0xfffffffdu, 0xffffffffu}) {
    EXPECT_EQ(allocate_data(size), 0u) << size;
    uint32_t code = 0;
    uint32_t alias = 0;
    EXPECT_EQ(rtld_uimg_mem_rx_malloc(size, &code, &alias), 1) << size;
  }
  // Three sizes are refused but only two lines match, as size 0 is turned away earlier with a
  // message of its own.
  EXPECT_EQ(log.count("uimg rw heap: failed to alloc"), 2u);
  EXPECT_EQ(log.count("uimg rx heap: failed to alloc"), 2u);
}

TEST(IslandHeap, EachHeapsLinesNameItsOwnSource) {
  const test::LogCapture log;
  uint32_t address = 0;
  uint32_t alias = 0;
  EXPECT_EQ(rtld_uimg_mem_rx_malloc(0, &address, &alias), 1);
  EXPECT_EQ(rtld_uimg_mem_rw_malloc(0, &address, &alias), 1);
  EXPECT_EQ(rtld_umman_mmap(0, 0, KAVO_PERM_READ, KAVO_MAP_ANONYMOUS, -1, 0, nullptr), kMapFailed);

  std::vector<std::string> sources;
  // The whole list is compared, so each refusal must log exactly one line and no listing.
  for (const test::LogCapture::Line& line : log.lines()) sources.push_back(line.file);
  EXPECT_EQ(sources,
            (std::vector<std::string>{"rtld_uimg_mem_rx", "rtld_uimg_mem_user_rw", "rtld_umman"}));
}

TEST(IslandHeap, CodeIsWritableThroughItsAliasUntilEveryBlockIsSealed) {
  uint32_t code[3] = {};
  uint32_t alias[3] = {};
  ASSERT_EQ(rtld_uimg_mem_rx_malloc(10, &code[0], &alias[0]), 0);
  ASSERT_EQ(rtld_uimg_mem_rx_malloc(10, &code[1], &alias[1]), 0);
  EXPECT_EQ(code[1], code[0] + 12);

  rtld_uimg_mem_rx_mprotect(code[0], 10, KAVO_PERM_EXECUTE);
  // One of two blocks is sealed, so the alias must still be writable here.
  strcpy(dsp_pointer<char>(alias[1]), "code");
  rtld_uimg_mem_rx_mprotect(code[1], 10, KAVO_PERM_EXECUTE);
  EXPECT_FALSE(kavo_host::find_mapping(alias[1]));
  EXPECT_STREQ(dsp_pointer<char>(code[1]), "code");

  // A new block maps the alias again onto the same physical pages, so the earlier text shows
  // through it.
  ASSERT_EQ(rtld_uimg_mem_rx_malloc(4, &code[2], &alias[2]), 0);
  EXPECT_STREQ(dsp_pointer<char>(alias[1]), "code");
}

}  // namespace
}  // namespace ravix
