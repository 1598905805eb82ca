#include "mapping_set.h"

#include "doubles.h"
#include "region_log.h"

namespace ravix::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint8_t kStream = 3;
constexpr uint32_t kBase = 0x100000;  // only recorded, never touched

class MappingSet : public InvokeTest {
 protected:
  MappingSet() {
    ravix_mem* created = nullptr;
    EXPECT_EQ(ravix_mem_create(kStream, 0, &created), OMN_SUCCESS);
    set.reset(created);
    ravix_mem_dirty(created);
  }

  void record(uint32_t address, uint32_t size, uint8_t cache_attr = KAVO_CACHE_WRITEBACK,
              uint8_t permission = kReadWrite, uint8_t stream_id = kStream) {
    uint64_t recorded = 0;
    ASSERT_EQ(ravix_mem_map_page(set.get(), &recorded, permission, cache_attr,
                                 {make_iova(address, stream_id), size}, address),
              OMN_SUCCESS);
  }

  SetPtr set;
};

TEST_F(MappingSet, MarksWidenOneRangeInsideOnePageAndAreNeverCleared) {
  record(kBase, kPage);
  record(kBase + kPage, kPage);
  EXPECT_EQ(ravix_mem_set_flush(set.get(), kBase + kPage - 1, 2), OMN_ERR_BADSTATE);
  EXPECT_EQ(ravix_mem_set_inv(set.get(), kBase + 8, UINT64_MAX), OMN_ERR_BADSTATE);
  EXPECT_EQ(ravix_mem_set_flush(set.get(), kBase + 100, 10), OMN_SUCCESS);
  EXPECT_EQ(ravix_mem_set_flush(set.get(), kBase + 20, 10), OMN_SUCCESS);

  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(ravix_mem_sync_flush(*set), OMN_SUCCESS);
  ravix_mem_clean(set.get());
  EXPECT_EQ(ravix_mem_sync_flush(*set), OMN_SUCCESS);
  EXPECT_THAT(cache_calls, ElementsAre(flush(kBase + 20, 90), flush(kBase + 20, 90)));
}

TEST_F(MappingSet, OnlyCachedDataPagesAreMaintained) {
  record(kBase, kPage, 3);
  record(kBase + kPage, kPage, KAVO_CACHE_WRITEBACK, KAVO_PERM_READ | KAVO_PERM_EXECUTE);
  EXPECT_EQ(ravix_mem_set_inv(set.get(), kBase, 1), OMN_SUCCESS);
  EXPECT_EQ(ravix_mem_set_flush(set.get(), kBase, 1), OMN_SUCCESS);
  EXPECT_EQ(ravix_mem_set_flush(set.get(), kBase + kPage, 1), OMN_SUCCESS);
  EXPECT_EQ(ravix_mem_sync_inv(*set), OMN_SUCCESS);
  EXPECT_EQ(ravix_mem_sync_flush(*set), OMN_ERR_BADPERMISSION);
  EXPECT_THAT(cache_calls, IsEmpty());
}

TEST_F(MappingSet, AMebibyteOfMarksBecomesAFlushOfTheStreamAndOfTheSecureOne) {
  record(kBase, 0x100000);
  record(kBase + 0x100000, kPage, KAVO_CACHE_WRITEBACK, kReadWrite, 20);
  StreamIdFlags flags{};
  EXPECT_EQ(ravix_mem_set_flush(set.get(), kBase, 0xfffff), OMN_SUCCESS);
  EXPECT_FALSE(ravix_mem_needs_flush_all(*set, &flags));
  EXPECT_EQ(ravix_mem_sid_pool_flush_all(&flags), OMN_SUCCESS);
  EXPECT_THAT(cache_calls, ElementsAre(kFlushEverything, flush_stream(kStream)));

  cache_calls.clear();
  const uint64_t secure = make_iova(0, 9);
  ASSERT_EQ(ravix_invoke_set_secure_state(proc, &secure, 0), OMN_SUCCESS);
  EXPECT_EQ(ravix_mem_set_inv(set.get(), kBase, 1), OMN_SUCCESS);
  EXPECT_EQ(ravix_mem_sync_inv(*set), OMN_SUCCESS);
  EXPECT_EQ(ravix_mem_sync_flush(*set), OMN_SUCCESS);
  EXPECT_THAT(cache_calls, ElementsAre(flush_stream(kStream), flush_stream(9)));
}

TEST_F(MappingSet, ACopyIsCommittedEvenWhenTheWholeCacheIsFlushed) {
  const PageEntry page{make_iova(kPage + 8, kStream), 64};
  *at<uint32_t>(page.addr) = 42;
  const uint32_t source = address_of(kPage);
  uint64_t copy = 0;
  EXPECT_EQ(ravix_mem_copy_map_page(set.get(), &copy, 3, 7, page, 0), OMN_ERR_BADSTATE);
  ASSERT_EQ(ravix_mem_copy_map_page(set.get(), &copy, 3, 7, page, source), OMN_SUCCESS);
  EXPECT_NE(copy, source + 8);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(copy), 42u);

  EXPECT_EQ(ravix_mem_set_flush(set.get(), copy, 4), OMN_SUCCESS);
  ravix_mem_set_flush_all(set.get());
  EXPECT_EQ(ravix_mem_sync_flush(*set), OMN_SUCCESS);
  EXPECT_THAT(commits, ElementsAre(ElementsAre(copy, 4, source, 0, 64, 8, 0)));
  EXPECT_EQ(cache_calls.back(), flush_stream(kStream));
}

TEST_F(MappingSet, TheRegionLogKeepsTheLatest64Pages) {
  ASSERT_EQ(ravix_mem_iregion_log_alloc(), OMN_SUCCESS);
  record(kBase, kPage);
  for (uint32_t call = 1; call <= 65; ++call) ravix_mem_update_iregion_log(set.get(), {.sc = call});
  EXPECT_EQ(iregion_log->next, 1u);
  EXPECT_EQ(iregion_log->entries[0].sc, 65u);
  EXPECT_EQ(iregion_log->entries[1].sc, 2u);
  EXPECT_EQ(iregion_log->entries[1].page.va.start, kBase);
  ravix_mem_iregion_log_free();
}

}  // namespace
}  // namespace ravix::test
