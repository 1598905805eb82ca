/*
 * Checks the version test and the choice of memory pools, with a root PD that each test sets up
 * for itself. Results are judged by return codes, by the text that reaches the log and by the pool
 * ids handed back.
 */
#include "ravix_dsp/loader_policies.h"

#include <gtest/gtest.h>

#include "kavo/memory.h"
#include "kavo/system.h"
#include "omn_errors.h"
#include "rtld/dl.h"
#include "rtld/placement.h"
#include "support/log_capture.h"
#include "support/root_pd.h"

namespace ravix {
namespace {

using Pools = std::pair<int32_t, int32_t>;
// A pair that no test sets as a pool, so getting it back shows that the outputs were left alone.
constexpr Pools kUntouched = {77, 77};

Pools pools_of(const char* name, rtld_shared_ctx context) {
  Pools pools = kUntouched;
  EXPECT_EQ(get_pool_ids(name, &pools.first, &pools.second, &context), 0);
  return pools;
}

TEST(ArchVersion, OnlyANewerModuleIsRefused) {
  const test::RootPd root({.arch_version = 0x8820});
  const test::LogCapture log;
  // Only the low byte counts: 0x120 equals 0x8820 there, so nothing is logged.
  EXPECT_EQ(check_arch_version(0x120), 1);
  EXPECT_FALSE(log.contains("version check"));
  EXPECT_EQ(check_arch_version(0x10), 1);
  EXPECT_TRUE(log.contains("arch version:0x20, newer than skel lib version:0x10"));
  EXPECT_EQ(check_arch_version(0x30), 0);
  EXPECT_TRUE(log.contains("arch version:0x20, older than skel lib version:0x30, ret_val: 0."));
}

TEST(PoolIds, AMicroImageGetsTheNewestPoolsOfItsName) {
  const test::RootPd root;
  const rtld_shared_ctx micro_image = {.micro_image = 1};
  ASSERT_EQ(ZAL_set_pool_ids("liba.so", 1, 2), 0);
  ASSERT_EQ(ZAL_set_pool_ids("liba.so", 3, 4), 0);
  // Removing an unknown name succeeds, and "liba" must not match the entries of "liba.so".
  EXPECT_EQ(ZAL_remove_pool_ids("liba"), 0);
  EXPECT_EQ(pools_of("liba", micro_image), kUntouched);

  // Each removal uncovers the pair set before it. The last round finds none, and its removal still
  // succeeds.
  for (const Pools& expected : {Pools{3, 4}, Pools{1, 2}, kUntouched}) {
    EXPECT_EQ(pools_of("liba.so", micro_image), expected);
    EXPECT_EQ(ZAL_remove_pool_ids("liba.so"), 0);
  }
  EXPECT_EQ(ZAL_set_pool_ids(nullptr, 1, 2), OMN_ERR_BADPARM);
}

TEST(PoolIds, OtherModulesGetTheSystemsPools) {
  const test::RootPd root;
  kavo_mem_pool_t lent = 0;
  ASSERT_EQ(kavo_mem_pool_attach("HLOS_PHYSPOOL", &lent), KAVO_EOK);
  EXPECT_EQ(pools_of("liba.so", {}), Pools(-1, -1));
  // Sharing changes the writable pool only; the read-only one stays at the default.
  EXPECT_EQ(pools_of("liba.so", {.mode = RTLD_SHARED}), Pools(-1, lent));

  kavo_mem_pool_t preload = 0;
  ASSERT_EQ(kavo_mem_pool_attach("rvxp_preload_pool", &preload), KAVO_EOK);
  EXPECT_EQ(pools_of("liba.so", {.external_source = 1}), Pools(preload, preload));
}

}  // namespace
}  // namespace ravix
