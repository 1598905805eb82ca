// Heaps and loader pages that live on the application's memory.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <random>

#include "ZAL/mmap.h"
#include "interfaces/apps_mem.h"
#include "keeping_lender.h"
#include "memory_files.h"
#include "modules/heap_probe.h"
#include "modules/loopback.h"
#include "modules/mapper.h"
#include "pd_test.h"
#include "wire/mapping.h"

namespace ravix::test {
namespace {

using namespace heap_probe;

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kMiB = 1024 * kKiB;
// Of the default initial region, the user heap has 3 MiB.
constexpr uint32_t kInitialUserHeap = 3 * kMiB;

// The first bytes of the secret that heap_probe makes from `seed`, after the block's stamp.
std::vector<uint8_t> secret_of(uint32_t seed) {
  std::vector<uint8_t> bytes(32);
  for (uint32_t index = 0; index < bytes.size(); ++index)
    bytes[index] = secret_byte(seed, index + 1);
  return bytes;
}

class Heaps : public PdTest {
 protected:
  struct Block {
    uint32_t heap;
    uint32_t address;
    uint32_t size;
  };

  void SetUp() override {
    module_ = pd().open(kName);
    lent_at_start_ = pd().lent_bytes();
  }

  Block allocate(uint32_t size, Heap heap = kUser, uint32_t alignment = 0) {
    Block block{heap, 0, size};
    EXPECT_EQ(module_.call(kAllocate, heap, alignment, size, &block.address), 0);
    return block;
  }

  void release(const Block& block) {
    ASSERT_NE(block.address, 0u);
    EXPECT_EQ(module_.call(kFree, block.heap, block.address, block.size), 0);
  }

  // From here on, whatever is allocated needs a section.
  void fill_initial_region() {
    ASSERT_NE(allocate(stats().bytes_free).address, 0u);
    ASSERT_EQ(lent(), 0u);
  }

  ZAL_mem_stats stats() {
    ZAL_mem_stats answer{};
    EXPECT_EQ(module_.call(kStats, &answer), 0);
    return answer;
  }

  uint64_t lent() { return pd().lent_bytes() - lent_at_start_; }

  testing::AssertionResult lent_becomes(uint64_t bytes) {
    if (eventually([&] { return lent() == bytes; })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << lent() << " bytes are lent";
  }

  apps::Handle module_;
  uint64_t lent_at_start_ = 0;
};

TEST_F(Heaps, TheUserHeapGrowsToHundredsOfMebibytesFromSeveralThreadsAndShrinksAgain) {
  constexpr int kThreads = 4;
  constexpr uint32_t kShare = 60 * kMiB;
  const ZAL_mem_stats before = stats();
  std::barrier all_allocated(kThreads, [&]() noexcept { EXPECT_GE(lent(), 230 * kMiB); });

  on_threads(kThreads, [&](int thread) {
    std::mt19937 random(thread);
    std::vector<Block> blocks{allocate(17 * kMiB, kUser, 64 * kKiB)};
    for (uint32_t held = blocks[0].size; held < kShare; held += blocks.back().size) {
      blocks.push_back(allocate(1 + random() % (4 * kMiB), kUser, random() % 2 * 4096));
      if (random() % 3 == 0) release(allocate(1 + random() % (2 * kMiB)));
    }
    all_allocated.arrive_and_wait();
    std::ranges::shuffle(blocks, random);
    for (const Block& block : blocks) release(block);
  });

  EXPECT_TRUE(lent_becomes(0));
  EXPECT_EQ(stats().bytes_free, before.bytes_free);
  EXPECT_EQ(stats().sections_used, 0u);
}

TEST_F(Heaps, TheGeneralHeapGrowsForTheStacksOfManyCallers) {
  // More stacks than the initial region holds, but no more newcomers than can wait for a thread.
  constexpr int kThreads = 30;
  std::barrier all_served(kThreads, [&]() noexcept { EXPECT_GT(lent(), 0u); });
  on_threads(kThreads, [&](int) {
    release(allocate(8));
    all_served.arrive_and_wait();
  });
}

TEST_F(Heaps, ARefusedLoanGivesNullAndThePdLives) {
  Block block = allocate(kMiB);
  pd().limit_lending(pd().lent_bytes());
  uint32_t moved = 1;
  EXPECT_EQ(module_.call(kReallocate, block.address, block.size, 8 * kMiB, &moved), 0);
  EXPECT_EQ(moved, 0u);
  for (const Heap heap : {kUser, kGeneral, kLlc}) EXPECT_EQ(allocate(8 * kMiB, heap).address, 0u);
  EXPECT_EQ(module_.call(kMapPages, 10, &moved), OMN_ERR_MAPFAILED);

  pd().limit_lending(UINT64_MAX);
  // The application lends this much, but the PD has no addresses for it.
  EXPECT_EQ(allocate(800 * kMiB).address, 0u);
  EXPECT_EQ(lent(), 0u);

  EXPECT_EQ(module_.call(kReallocate, block.address, block.size, 8 * kMiB, &moved), 0);
  release({kUser, moved, 8 * kMiB});
  release(allocate(8 * kMiB, kGeneral));
  EXPECT_TRUE(lent_becomes(0));
}

TEST_F(Heaps, SectionsAreSizedByTheRequestTheGrowSizeAndTheirNumber) {
  fill_initial_region();
  const auto borrowed_for = [&](uint32_t size) {
    const uint64_t before = lent();
    EXPECT_NE(allocate(size).address, 0u);
    return lent() - before;
  };
  for (int section = 0; section < 16; ++section) EXPECT_EQ(borrowed_for(900 * kKiB), kMiB);
  EXPECT_EQ(borrowed_for(900 * kKiB), 2 * kMiB);
  EXPECT_EQ(borrowed_for(3 * kMiB), 4 * kMiB);

  EXPECT_EQ(module_.call(kSetGrowSize, 6 * kMiB, 8 * kMiB), 0);
  EXPECT_EQ(stats().grow_size, 6 * kMiB);
  EXPECT_EQ(borrowed_for(2 * kMiB), 6 * kMiB);

  EXPECT_EQ(module_.call(kSetGrowSize, UINT64_MAX, UINT64_MAX), 0);
  EXPECT_EQ(allocate(5 * kMiB).address, 0u);
  EXPECT_EQ(module_.call(kSetGrowSize, 0, 256 * kKiB), 0);
  EXPECT_EQ(stats().grow_size, 256 * kKiB);
  EXPECT_EQ(stats().sections_used, 19u);
}

TEST_F(Heaps, ThreadsThatRaceForTheLastSectionsGetNullAtTheLimit) {
  fill_initial_region();
  EXPECT_EQ(module_.call(kSetGrowSize, kMiB, kMiB), 0);
  std::atomic<int> blocks = 0;
  on_threads(4, [&](int) {
    while (allocate(900 * kKiB).address != 0) ++blocks;
  });
  // A thread may have been refused while another's section was on its way.
  while (allocate(900 * kKiB).address != 0) ++blocks;
  EXPECT_EQ(blocks, 254);
  EXPECT_EQ(stats().sections_free, 0u);
  EXPECT_EQ(lent(), 254 * kMiB);
}

TEST_F(Heaps, RecycledSectionsServeRegrowthWithoutALoan) {
  EXPECT_EQ(module_.call(kSetRecycling, 0, 16 * kMiB), 0);
  const Block blocks[] = {allocate(4 * kMiB), allocate(8 * kMiB), allocate(6 * kMiB)};
  EXPECT_EQ(lent(), (5 + 9 + 7) * kMiB);
  for (const Block& block : blocks) release(block);
  // The largest goes back, which brings the rest below the maximum.
  EXPECT_TRUE(lent_becomes((5 + 7) * kMiB));
  EXPECT_EQ(stats().sections_used, 0u);

  pd().limit_lending(0);
  EXPECT_NE(allocate(4 * kMiB).address, 0u);
  EXPECT_EQ(allocate(6 * kMiB).address, 0u) << "reuse takes the largest that fits";
  EXPECT_NE(allocate(4 * kMiB).address, 0u);
  EXPECT_EQ(lent(), (5 + 7) * kMiB);
}

TEST_F(Heaps, WithARecycleMinimumTheCollectorBorrowsAhead) {
  fill_initial_region();
  EXPECT_EQ(module_.call(kSetRecycling, 4 * kMiB, 8 * kMiB), 0);
  allocate(900 * kKiB);
  EXPECT_TRUE(lent_becomes((1 + 4) * kMiB));
  EXPECT_EQ(stats().sections_used, 1u);
}

TEST_F(Heaps, StatisticsThresholdsAndTheObjectCacheBehaveAsSet) {
  const ZAL_mem_stats fresh = stats();
  EXPECT_THAT(fresh, testing::FieldsAre(kInitialUserHeap - 16, 0, 254, 0, 512 * kKiB));

  EXPECT_EQ(module_.call(kCreateObjectCache, 4096, 128), 0);
  EXPECT_EQ(module_.call(kCreateObjectCache, 4096, 128), 1);
  release(allocate(100));
  EXPECT_EQ(stats().bytes_used, 100u);
  EXPECT_EQ(module_.call(kDeleteObjectCache), 0);
  EXPECT_EQ(stats().bytes_used, 0u);

  EXPECT_EQ(module_.call(kSetThresholds, 1, 6 * kMiB), 0);
  EXPECT_EQ(module_.call(kSetThresholds, 0, 5), 0);  // changes nothing
  release(allocate(4 * kMiB));
  EXPECT_EQ(stats().sections_used, 1u);
  release(allocate(7 * kMiB));
  EXPECT_EQ(stats().sections_used, 0u);
  EXPECT_TRUE(lent_becomes(0));

  uint32_t peak = 0;
  EXPECT_EQ(module_.call(kPeak, &peak), 0);
  EXPECT_EQ(peak, 7 * kMiB);
}

TEST_F(Heaps, TheLlcHeapStartsOnFirstUseGrowsAndTakesItsBlocksBackThroughFree) {
  release(allocate(100));
  EXPECT_EQ(lent(), 0u);
  Block small = allocate(100, kLlc, 256);
  EXPECT_EQ(small.address % 256, 0u);
  EXPECT_EQ(allocate(0, kLlc).address, 0u);
  EXPECT_EQ(allocate(8, kLlc, 24).address, 0u);
  EXPECT_EQ(lent(), 2 * kMiB);

  const Block large = allocate(4 * kMiB, kLlc);
  EXPECT_EQ(lent(), 7 * kMiB);
  small.heap = kGeneral;
  release(small);
  release(large);
  ASSERT_TRUE(lent_becomes(2 * kMiB));

  // The same pages come back for the user heap, and are no longer taken for the LLC heap's.
  release(allocate(4 * kMiB));
  EXPECT_EQ(stats().bytes_used, 0u);
}

TEST_F(Heaps, LoaderPagesAreMappedRunAndUnmappedAndNothingStaysLent) {
  on_threads(4, [&](int thread) {
    // Loans that follow each other are neighbours in the application's memory.
    std::vector<Block> mappings;
    for (const uint32_t length : {10u, 4096u, 3 * 4096u + 1, kMiB, 8192u}) {
      uint32_t address = 0, result = 0;
      ASSERT_EQ(module_.call(kMapPages, length, &address), 0);
      EXPECT_EQ(module_.call(kRunCode, address + length - 6, length + thread, &result), 0);
      EXPECT_EQ(result, length + thread);
      mappings.push_back({0, address, length});
    }
    std::ranges::shuffle(mappings, std::mt19937(thread));
    for (const Block& mapping : mappings) {
      EXPECT_EQ(module_.call(kUnmapPages, mapping.address, mapping.size), 0);
    }
  });
  EXPECT_TRUE(lent_becomes(0));
}

// A section that the application lends is the PD's alone while the PD holds it: the application
// neither finds a module's secret in it nor changes it, and the section comes back without it.
TEST_F(Heaps, WhatAModuleKeepsInALentSectionIsNowhereInWhatTheApplicationLent) {
  fill_initial_region();
  const auto lender = std::make_shared<KeepingLender>(pd());
  pd().services().offer(apps_mem::kName, lender);
  uint32_t seed = 0x5eed;
  for (const uint32_t size : {6 * kMiB, 64 * kKiB}) {
    SCOPED_TRACE(size);
    const Block block = allocate(size);
    ASSERT_NE(block.address, 0u);
    ASSERT_EQ(module_.call(kFillSecret, block.address, block.size, ++seed), 0);
    EXPECT_EQ(lender->find(secret_of(seed)), 0u);
    EXPECT_EQ(find_in_memory_files(secret_of(seed)), 0u);
    lender->overwrite_held(0xa5);
    EXPECT_EQ(module_.call(kCheckSecret, block.address, block.size, seed), 0);
    release(block);
  }
  ASSERT_TRUE(eventually([&] { return lender->held() == 0; })) << lender->held() << " held";
  for (uint32_t each = 0x5eed + 1; each <= seed; ++each) {
    EXPECT_EQ(lender->find(secret_of(each)), 0u);
    EXPECT_EQ(find_in_memory_files(secret_of(each)), 0u);
  }
}

// The application offers the pages that it lent for a section as its own buffer too: to be mapped
// for good, as a call's argument, or when a module asks. The PD maps them for none of these while
// it holds them, and the module's block stays.
TEST_F(Heaps, PagesLentForASectionAreMappedForNothingElse) {
  constexpr uint32_t kSeed = 0x7e7e;
  fill_initial_region();
  const auto lender = std::make_shared<KeepingLender>(pd());
  pd().services().offer(apps_mem::kName, lender);
  const Block block = allocate(kMiB);
  ASSERT_NE(block.address, 0u);
  ASSERT_EQ(module_.call(kFillSecret, block.address, block.size, kSeed), 0);
  const std::vector<const apps::Buffer*> loans = lender->held_buffers();
  ASSERT_EQ(loans.size(), 1u);
  const apps::Buffer& loan = *loans[0];

  EXPECT_EQ(error_of([&] { apps::Mapping(loan, RAVIX_MAP_STATIC); }), OMN_ERR_MAPFAILED);
  const apps::Handle loopback = pd().open(loopback::kName);
  uint32_t word = 0;
  EXPECT_NE(loopback.call(loopback::kCopy, {{loan.data(), sizeof(word)}}, {word}), 0);

  const apps::Handle mapper = pd().open(mapper::kName);
  for (const uint32_t kind : {RAVIX_MAP_FD_DELAYED, RAVIX_MAP_FD_NOMAP}) {
    SCOPED_TRACE(kind);
    apps::Mapping registration(loan, kind);
    uint32_t address = 0;
    EXPECT_NE(mapper.call(mapper::kMap, loan.fd(), uint64_t{kMiB}, ZAL_PROT_READ | ZAL_PROT_WRITE,
                          int64_t{0}, &address),
              0);
    EXPECT_EQ(address, 0u);
  }
  EXPECT_EQ(module_.call(kCheckSecret, block.address, block.size, kSeed), 0);
  release(block);
}

// The loader's pages are the PD's alone while it maps them, as a section's are: the application
// neither reads nor changes what the PD keeps there, nor maps them as its buffer as well, and they
// come back without it.
TEST_F(Heaps, LoaderPagesAreThePdsAloneWhileItMapsThem) {
  constexpr uint32_t kSeed = 0x1d1d;
  constexpr uint32_t kLength = 64 * kKiB;
  const auto lender = std::make_shared<KeepingLender>(pd());
  pd().services().offer(apps_mem::kName, lender);
  uint32_t address = 0;
  ASSERT_EQ(module_.call(kMapPages, kLength, &address), 0);
  ASSERT_EQ(module_.call(kFillSecret, address, kLength, kSeed), 0);
  const std::vector<const apps::Buffer*> loans = lender->held_buffers();
  ASSERT_EQ(loans.size(), 1u);
  const apps::Buffer& loan = *loans[0];

  EXPECT_EQ(lender->find(secret_of(kSeed)), 0u);
  EXPECT_EQ(find_in_memory_files(secret_of(kSeed)), 0u);
  lender->overwrite_held(0x5a);
  EXPECT_EQ(error_of([&] { apps::Mapping(loan, RAVIX_MAP_STATIC); }), OMN_ERR_MAPFAILED);
  const apps::Handle loopback = pd().open(loopback::kName);
  const std::vector<uint8_t> ours(64, 0x77);
  EXPECT_NE(loopback.call(loopback::kCopy, {ours}, {{loan.data(), ours.size()}}), 0);
  EXPECT_EQ(module_.call(kCheckSecret, address, kLength, kSeed), 0);

  EXPECT_EQ(module_.call(kUnmapPages, address, kLength), 0);
  ASSERT_TRUE(eventually([&] { return lender->held() == 0; })) << lender->held() << " held";
  EXPECT_EQ(lender->find(secret_of(kSeed)), 0u);
  EXPECT_EQ(find_in_memory_files(secret_of(kSeed)), 0u);
  EXPECT_TRUE(lent_becomes(0));
}

// The DSP's own memory, of which the shell's general heap is made, is in no file that the
// application holds.
TEST_F(Heaps, TheGeneralHeapIsOutOfTheApplicationsReach) {
  constexpr uint32_t kSeed = 0x6e6e;
  const Block block = allocate(4 * kKiB, kGeneral);
  ASSERT_NE(block.address, 0u);
  ASSERT_EQ(module_.call(kFillSecret, block.address, block.size, kSeed), 0);
  const auto flip = [](std::span<uint8_t> place) { place[0] ^= 0xff; };
  EXPECT_EQ(find_in_memory_files(secret_of(kSeed), flip), 0u);
  EXPECT_EQ(module_.call(kCheckSecret, block.address, block.size, kSeed), 0);
  EXPECT_EQ(module_.call(kFree, kGeneral, block.address, block.size), 0);
}

TEST_F(Heaps, ADamagedHeaderADoubleFreeAndAForeignPointerEachStopThePd) {
  const struct {
    std::function<Block()> prepare;
    const char* line;
  } cases[] = {
      {[&] {
         const Block block = allocate(100);
         module_.call(kDamage, block.address - 16);
         return block;
       },
       "Assertion !INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used, pblk) failed."},
      {[&] {
         const Block block = allocate(100);
         release(block);
         return block;
       },
       "Assertion !theBlock->free_flag failed. heap is 0x"},
      {[&] {
         return Block{kUser, allocate(100, kGeneral).address, 100};
       },
       "Assertion BOUNDARY_CHECK_SECTIONS(theBlock, heap_ptr) failed. heap is 0x"},
  };
  for (const auto& each : cases) {
    module_ = start({.capture_output = true}).open(kName);
    const Block block = each.prepare();
    EXPECT_NE(module_.call(kFree, block.heap, block.address, block.size), 0);
    EXPECT_THAT(crash_report(), testing::HasSubstr("Error code :    0x108 *"));
    EXPECT_TRUE(logs(each.line)) << each.line;
  }
}

}  // namespace
}  // namespace ravix::test
