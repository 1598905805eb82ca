// The application's memory service, as the PD uses it.
#include <sys/mman.h>

#include "kavo/memory.h"
#include "modules/borrower.h"
#include "modules/loopback.h"
#include "pd_test.h"
#include "wire/iova.h"

namespace ravix::test {
namespace {

constexpr uint32_t kPage = KAVO_PAGE_SIZE;

bool is_resident(void* page) {
  unsigned char state = 0;
  return mincore(page, kPage, &state) == 0 && (state & 1);
}

class Lending : public PdTest {
 protected:
  uint64_t behind(uint64_t address) {
    uint64_t iova = 0;
    EXPECT_EQ(loopback_.call(loopback::kTranslate, address, &iova), 0);
    return iova;
  }

  void expect_shared(uint8_t& ours, uint64_t theirs) {
    ours = 1;
    uint8_t seen = 0;
    EXPECT_EQ(borrower_.call(borrower::kExchange, theirs, 2, &seen), 0);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(ours, 2);
  }

  // Memory lent for the PD's own heaps is the PD's alone: neither side sees what the other writes.
  void expect_private(uint8_t& ours, uint64_t theirs) {
    ours = 1;
    uint8_t seen = 1;
    EXPECT_EQ(borrower_.call(borrower::kExchange, theirs, 2, &seen), 0);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(ours, 1);
  }

  int borrow(uint32_t flags, int64_t length) {
    return borrower_.call(borrower::kBorrow, flags, length, &ours_, &name_);
  }

  uint32_t ram_mappings() {
    uint32_t count = 0;
    EXPECT_EQ(loopback_.call(loopback::kCountMappings, &count), 0);
    return count;
  }

  // What the PD has borrowed for its own heaps does not count.
  uint64_t lent() { return pd().lent_bytes() - lent_at_start_; }

  const apps::Handle borrower_ = pd().open(borrower::kName);
  const apps::Handle loopback_ = pd().open(loopback::kName);
  const uint64_t lent_at_start_ = pd().lent_bytes();
  uint64_t ours_ = 0;
  uint64_t name_ = 0;
};

TEST_F(Lending, EachKindOfLoanIsCountedSharedOrThePdsAloneAndGoneOnceReturned) {
  constexpr uint32_t kLength = 2 * kPage + 1;
  for (const uint32_t flags : std::initializer_list<uint32_t>{
           RAVIX_MAP_STATIC, RAVIX_MAP_ADD_PAGES, RAVIX_MAP_ADD_PAGES_LLC,
           RAVIX_MAP_ADD_PAGES_TSTACK, RAVIX_MAP_ADD_PAGES_POOL, kRequestFdBuffer}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(borrow(flags, kLength), 0);
    EXPECT_EQ(lent(), 3 * kPage);
    uint64_t address = 0;
    ASSERT_EQ(borrower_.call(borrower::kMap, flags, name_, kLength, &address), 0);
    EXPECT_NE(iova_stream_id(behind(address)), 0);
    if (flags & RAVIX_MAP_ADD_PAGES) {
      EXPECT_EQ(behind(address), name_);
    }
    auto* const last_page = reinterpret_cast<uint8_t*>(ours_) + 2 * kPage;
    if (flags & RAVIX_MAP_ADD_PAGES) {
      expect_private(*last_page, address + 2 * kPage);
    } else {
      expect_shared(*last_page, address + 2 * kPage);
    }
    EXPECT_TRUE(is_resident(last_page));

    ASSERT_EQ(borrower_.call(borrower::kUnmap, flags, address), 0);
    ASSERT_EQ(borrower_.call(borrower::kGiveBack, name_), 0);
    EXPECT_EQ(lent(), 0u);
    EXPECT_EQ(behind(address), 0u);
    EXPECT_FALSE(is_resident(last_page));
    EXPECT_EQ(borrower_.call(borrower::kGiveBack, name_), OMN_ERR_NOMAPPING);
  }
}

// Once both sides are done with a loan or a buffer, the PD has no mapping of it left.
TEST_F(Lending, HonestLoansAndBuffersFreedAfterTheirCallsLeaveNoMappingBehind) {
  const uint32_t mappings = ram_mappings();
  for (const uint32_t flags : std::initializer_list<uint32_t>{
           RAVIX_MAP_STATIC, RAVIX_MAP_ADD_PAGES, RAVIX_MAP_ADD_PAGES_LLC, kRequestFdBuffer}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(borrow(flags, kPage), 0);
    uint64_t address = 0;
    ASSERT_EQ(borrower_.call(borrower::kMap, flags, name_, kPage, &address), 0);
    ASSERT_EQ(borrower_.call(borrower::kUnmap, flags, address), 0);
    ASSERT_EQ(borrower_.call(borrower::kGiveBack, name_), 0);
  }
  for (int round = 0; round < 3; ++round) {
    const apps::Buffer buffer = pd().allocate(2 * kPage);
    uint32_t word = 0;
    ASSERT_EQ(loopback_.call(loopback::kCopy, {{buffer.data(), sizeof(word)}}, {word}), 0);
  }
  EXPECT_EQ(ram_mappings(), mappings);
  EXPECT_EQ(lent(), 0u);
}

TEST_F(Lending, ALoanInUseStays) {
  ASSERT_EQ(borrow(kRequestFdBuffer, kPage), 0);
  uint64_t address = 0;
  ASSERT_EQ(borrower_.call(borrower::kMap, kRequestFdBuffer, name_, kPage, &address), 0);
  EXPECT_EQ(borrower_.call(borrower::kGiveBack, name_), OMN_ERR_MAPINUSE);
  EXPECT_EQ(lent(), kPage);
  expect_shared(*reinterpret_cast<uint8_t*>(ours_), address);

  ASSERT_EQ(borrower_.call(borrower::kUnmap, kRequestFdBuffer, address), 0);
  EXPECT_EQ(borrower_.call(borrower::kGiveBack, name_), 0);
}

TEST_F(Lending, ARefusedLoanLeavesNothingLent) {
  EXPECT_EQ(borrow(RAVIX_MAP_ADD_PAGES, 0), OMN_ERR_BADSIZE);
  EXPECT_EQ(borrow(RAVIX_MAP_ADD_PAGES, -1), OMN_ERR_BADSIZE);
  EXPECT_EQ(borrow(RAVIX_MAP_ADD_PAGES, INT64_MAX), OMN_ERR_NOMEMORY);
  EXPECT_EQ(borrow(RAVIX_MAP_RESERVED, kPage), OMN_ERR_UNSUPPORTED);
  EXPECT_NE(borrow(RAVIX_MAP_STATIC, 1 << 30), 0);  // more than the PD's address space
  uint32_t name = 0;
  EXPECT_EQ(borrower_.call(borrower::kBorrow32, RAVIX_MAP_ADD_PAGES, kPage, &name),
            OMN_ERR_BADADDRESS);
  EXPECT_EQ(lent(), 0u);

  pd().limit_lending(lent_at_start_ + kPage);
  EXPECT_EQ(borrow(RAVIX_MAP_ADD_PAGES, kPage + 1), OMN_ERR_NOMEMORY);
  ASSERT_EQ(borrower_.call(borrower::kBorrow32, RAVIX_MAP_STATIC, kPage, &name), 0);
  EXPECT_EQ(borrow(RAVIX_MAP_ADD_PAGES, 1), OMN_ERR_NOMEMORY);
  EXPECT_EQ(borrower_.call(borrower::kGiveBack32, name), 0);
  EXPECT_EQ(lent(), 0u);
}

TEST_F(Lending, ThePdCanAskForOneOfTheApplicationsOwnBuffers) {
  const apps::Buffer buffer = pd().allocate(kPage);
  uint64_t address = 0;
  EXPECT_EQ(borrower_.call(borrower::kShare, buffer.fd() + 1000, kPage, &address), OMN_ERR_BADFD);
  EXPECT_EQ(borrower_.call(borrower::kShare, buffer.fd(), kPage + 1, &address), OMN_ERR_BADSIZE);
  ASSERT_EQ(borrower_.call(borrower::kShare, buffer.fd(), kPage, &address), 0);
  expect_shared(buffer.as<uint8_t>()[0], address);
  ASSERT_EQ(borrower_.call(borrower::kUnshare, address), 0);
  EXPECT_EQ(behind(address), 0u);

  apps::Arg placeholder = buffer.placeholder();
  const uint32_t sc = REMOTE_SCALARS_MAKEX(loopback::kIncrement, 0, 0, 1, 0);
  for (int round = 0; round < 2; ++round) ASSERT_EQ(loopback_.invoke(sc, {&placeholder, 1}), 0);
  EXPECT_EQ(buffer.as<uint8_t>()[0], 4);
  EXPECT_EQ(lent(), 0u);
}

}  // namespace
}  // namespace ravix::test
