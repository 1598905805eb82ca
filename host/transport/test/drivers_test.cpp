// The drivers' methods that no ordinary call reaches. The rest is tested end to end.
#include "transport/drivers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kavo/memory.h"
#include "kavo_host/address_space.h"
#include "omn_errors.h"
#include "oxi_portal/driver.h"
#include "wire/iova.h"

namespace ravix::transport {
namespace {

// Drives the installed drivers from both ends: driver handles play the PD, and a Link sends the
// application's unmap requests. Results are then checked against the PD's address space through
// kavo_host. The channel, drivers and address space last for the whole process, so what one test
// leaves mapped is still there in the next. The tests therefore work at different page offsets
// from kLent or unmap what they used.
constexpr uint32_t kPage = KAVO_PAGE_SIZE;
// Begins right behind the channel's own extent, so that no test maps or lends the memory the link
// runs on.
constexpr uint64_t kLent = make_iova(chip::kAppsMemory.address + kChannelExtent.size, kStreamId);

template <typename Method>
Driver<Method> open_driver(const char* name) {
  return Driver<Method>(
      kavo_oxi_ohi4(0, KAVO_OXI_OPEN_DEVICE, KAVO_OXI_METHOD_OPEN, dsp_address(name)));
}

class Drivers : public testing::Test {
 protected:
  // GoogleTest runs this before it constructs the first fixture, whose members already open
  // drivers by name. The drivers must be installed by then.
  static void SetUpTestSuite() { static_cast<void>(application()); }

  // The application's end of the link, to the drivers installed once for all tests. Never closed:
  // the process would take that for its application's death.
  static const Link& application() {
    // The lambda runs once, on first use. The Link is allocated and never deleted, so no
    // destructor closes it at exit, and the static channel outlives every test.
    static const Link* const end = [] {
      static Channel channel;
      auto [application, pd] = Link::create();
      install_drivers(channel, std::move(pd));
      return new Link(std::move(application));
    }();
    return *end;
  }

  int map(uint64_t iova, uint32_t* address) const {
    return queue_.invoke(ThreadQueue::RemoteMap, 0, Wide{0}, Wide{kPage}, Wide{iova}, address);
  }

  const Driver<ThreadQueue> queue_ = open_driver<ThreadQueue>(kThreadQueueDevice);
  const Driver<KernelMemory> memory_ = open_driver<KernelMemory>(kKernelMemoryDevice);
};

// Follows one lent page through its life: added to the pool, handed out by an ordinary mmap,
// refused for removal while mapped, and removed once unmapped.
TEST_F(Drivers, LentPagesServeThePoolAndLeaveItOnlyWhenUnused) {
  kavo_mem_pool_t pool;
  ASSERT_EQ(kavo_mem_pool_attach(KAVO_POOL_HLOS, &pool), KAVO_EOK);
  const auto take = [&] {
    return kavo_mem_mmap4(0, pool, nullptr, 0, kPage, KAVO_PERM_READ, KAVO_MAP_ANONYMOUS, -1, 0, 0);
  };
  EXPECT_EQ(queue_.invoke(ThreadQueue::AddPoolPages, pool + 1, Wide{kLent}, kPage),
            OMN_ERR_POOLATTACH);
  ASSERT_EQ(queue_.invoke(ThreadQueue::AddPoolPages, pool, Wide{kLent}, kPage), 0);
  const uint64_t address = take();
  // A result below one page is an error code, not an address.
  ASSERT_GE(address, kPage);
  EXPECT_EQ(kavo_host::find_mapping(address)->iova, kLent);

  EXPECT_EQ(queue_.invoke(ThreadQueue::RemovePoolPages, pool, Wide{kLent}, kPage), OMN_ERR_INUSE);
  ASSERT_EQ(kavo_mem_munmap(dsp_pointer(address), kPage), KAVO_EOK);
  EXPECT_EQ(queue_.invoke(ThreadQueue::RemovePoolPages, pool, Wide{kLent}, kPage), 0);
  // The lent page was all the pool had to give, so with it gone the same request finds the pool
  // empty.
  EXPECT_EQ(take(), uint64_t{KAVO_EMEM});
}

TEST_F(Drivers, MemoryMethodsStayInsideOneSharedMapping) {
  uint32_t address = 0;
  // Address 0 is not in the application's memory, so there is nothing to share.
  EXPECT_EQ(map(0, &address), OMN_ERR_MAPFAILED);
  // The PD's own memory.
  EXPECT_EQ(map(chip::kDspMemory.address, &address), OMN_ERR_MAPFAILED);
  EXPECT_EQ(address, 0u);
  ASSERT_EQ(map(kLent, &address), 0);

  const auto commit = [&](uint32_t original, uint32_t offset) {
    return memory_.invoke(KernelMemory::CommitCopy, "copy", 4, Wide{original}, kPage, offset, 1);
  };
  // Four bytes at kPage - 4 end exactly at the page's end. At kPage - 3 they would end at kPage +
  // 1, one byte outside the mapping, and the copy is refused.
  EXPECT_EQ(commit(address, kPage - 4), 0);
  EXPECT_EQ(std::memcmp(dsp_pointer(address + kPage - 4), "copy", 4), 0);
  EXPECT_EQ(commit(address, kPage - 3), OMN_ERR_BADADDRESS);
  // A valid address of the test's own, but not in a shared mapping.
  EXPECT_EQ(commit(dsp_address(&address), 0), OMN_ERR_BADADDRESS);

  EXPECT_EQ(queue_.invoke(ThreadQueue::RemoteProtect, address, kPage, KAVO_PERM_READ), 0);
  EXPECT_EQ(queue_.invoke(ThreadQueue::RemoteUnmap, 0, &address, 1), OMN_ERR_NOMAPPING);
  EXPECT_EQ(queue_.invoke(ThreadQueue::RemoteUnmap, 0, address, kPage), 0);
  EXPECT_FALSE(kavo_host::find_mapping(address));
}

TEST_F(Drivers, TheApplicationTakesBackOnlyWhatItSharesOrLends) {
  using Scope = UnmapRequest::Scope;
  const uint32_t own = kavo_host::map_private(kPage);
  const uint64_t pooled =
      kavo_mem_mmap4(0, KAVO_POOL_DEFAULT, nullptr, 0, kPage, KAVO_PERM_READ, 0, -1, 0, 0);
  ASSERT_NE(own, 0u);
  ASSERT_GE(pooled, kPage);
  const uint64_t pooled_page = kavo_host::find_mapping(pooled)->iova;
  // Its memory, but mapped for the PD's own purposes.
  constexpr uint64_t kUnlent = kLent + 4 * kPage;
  const uint32_t unlent = kavo_host::map_physical({kUnlent, kPage}, KAVO_PERM_READ);
  ASSERT_NE(unlent, 0u);
  // Must hold after every foreign request, since each of the three mappings could be the one
  // wrongly taken.
  const auto all_stay = [&] {
    for (const uint32_t address : {own, static_cast<uint32_t>(pooled), unlent}) {
      if (!kavo_host::find_mapping(address)) return false;
    }
    return true;
  };

  // Covers each scope with memory that is not the application's to take back. The address `own +
  // 8` lies inside a mapping, not at its start. A size of UINT64_MAX added to a non-zero start
  // wraps round to just below it, so a plain comparison of ends would go wrong.
  const UnmapRequest kForeign[] = {
      {Scope::Address, own + 8},
      {Scope::Address, static_cast<uint32_t>(pooled)},
      {Scope::Address, unlent},
      {Scope::Descriptor, 0, {pooled_page, kPage}},
      {Scope::Descriptor, 0, {kUnlent, kPage}},
      {Scope::Everything, 0, {pooled_page, kPage}},
      {Scope::Everything, 0, chip::kDspMemory},
      {Scope::Everything, 0, {chip::kDspMemory.address, UINT64_MAX}},
      {Scope::Everything, 0, {kUnlent, kPage}},
  };
  for (const UnmapRequest& request : kForeign) {
    application().request(request);
    EXPECT_TRUE(all_stay()) << static_cast<int>(request.scope) << " " << request.address << " "
                            << request.extent.address;
  }

  // A static map of the application's, which a descriptor's request spares.
  constexpr chip::Extent kShared{kLent + 8 * kPage, 2 * kPage};
  uint32_t lent = kavo_host::map_lent(kShared, KAVO_PERM_READ);
  ASSERT_NE(lent, 0u);
  application().request({Scope::Descriptor, lent, kShared});
  EXPECT_TRUE(kavo_host::find_mapping(lent));
  // Any address inside the mapping names all of it: this one is 8 bytes into the second page, yet
  // both pages go.
  application().request({Scope::Address, lent + kPage + 8});
  EXPECT_FALSE(kavo_host::find_mapping(lent));
  EXPECT_FALSE(kavo_host::find_mapping(lent + kPage));

  lent = kavo_host::map_lent(kShared, KAVO_PERM_READ);
  // One byte of overlap, here at the start of the second page, is enough for the whole mapping to
  // go.
  application().request({Scope::Everything, 0, {kShared.address + kPage, 1}});
  EXPECT_FALSE(kavo_host::find_mapping(lent));
  EXPECT_TRUE(all_stay());
  // The PD's own pool page cannot be mapped as lent, which would let the application take it back
  // later.
  EXPECT_EQ(kavo_host::map_lent(chip::Extent{pooled_page, kPage}, KAVO_PERM_READ), 0u);
}

// A mapping taken back while a call uses it, or that the PD keeps, stays with its addresses.
TEST_F(Drivers, WhatACallUsesOrThePdKeepsOutlastsTheApplicationsRequests) {
  using Scope = UnmapRequest::Scope;
  constexpr chip::Extent kArguments{kLent + 16 * kPage, kPage};
  constexpr chip::Extent kSection{kLent + 20 * kPage, 2 * kPage};
  const uint32_t used = kavo_host::map_lent(kArguments, KAVO_PERM_READ);
  const uint32_t kept = kavo_host::map_record(kSection, KAVO_PERM_READ, 0, -1);
  ASSERT_NE(used, 0u);
  ASSERT_NE(kept, 0u);
  // Pins the mapping until end_use. The requests below can then only mark it for removal.
  const kavo_host::Use use = kavo_host::use(used);
  ASSERT_EQ(use.address, used);

  // The first two requests aim at the mapping in use, the other three at the PD's record.
  for (const UnmapRequest& request :
       {UnmapRequest{Scope::Address, used}, UnmapRequest{Scope::Everything, 0, kArguments},
        UnmapRequest{Scope::Address, kept + kPage}, UnmapRequest{Scope::Descriptor, 0, kSection},
        UnmapRequest{Scope::Everything, 0, kSection}}) {
    application().request(request);
  }
  EXPECT_EQ(kavo_host::find_mapping(used)->iova, kArguments.address);
  // The iova is that of the mapping's start, even when looked up through its second page.
  EXPECT_EQ(kavo_host::find_mapping(kept + kPage)->iova, kSection.address);
  EXPECT_EQ(kavo_host::use(used).address, 0u) << "a mapping on its way out gains no user";
  // The addresses must not be given out again while the call still uses them, or it would reach
  // someone else's memory.
  const uint32_t elsewhere = kavo_host::map_private(kPage);
  EXPECT_NE(elsewhere, used);

  // The last user's leaving carries out the removal that was put off.
  kavo_host::end_use(use);
  EXPECT_FALSE(kavo_host::find_mapping(used));
  EXPECT_FALSE(kavo_host::unmap_record(5, kept, kPage)) << "another descriptor's record";
  EXPECT_FALSE(kavo_host::unmap_record(-1, kept + kPage, kPage)) << "not where it starts";
  EXPECT_FALSE(kavo_host::unmap_record(-1, kept, 3 * kPage)) << "larger than it";
  // Succeeds with the descriptor, start and full size given to map_record, which also shows that
  // the three refusals above left the record whole.
  EXPECT_TRUE(kavo_host::unmap_record(-1, kept, 2 * kPage));
  EXPECT_FALSE(kavo_host::find_mapping(kept));
  EXPECT_TRUE(kavo_host::unmap_containing(elsewhere));
}

}  // namespace
}  // namespace ravix::transport
