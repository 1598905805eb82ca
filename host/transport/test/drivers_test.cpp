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

constexpr uint32_t kPage = KAVO_PAGE_SIZE;
constexpr uint64_t kLent = make_iova(chip::kAppsMemory.address + kChannelExtent.size, kStreamId);

template <typename Method>
Driver<Method> open_driver(const char* name) {
  return Driver<Method>(
      kavo_oxi_ohi4(0, KAVO_OXI_OPEN_DEVICE, KAVO_OXI_METHOD_OPEN, dsp_address(name)));
}

class Drivers : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static Channel channel;
    // Never closed: the process would take that for its application's death.
    static auto* const ends = new auto(Link::create());
    install_drivers(channel, std::move(ends->second));
  }

  int map(uint64_t iova, uint32_t* address) const {
    return queue_.invoke(ThreadQueue::RemoteMap, 0, Wide{0}, Wide{kPage}, Wide{iova}, address);
  }

  const Driver<ThreadQueue> queue_ = open_driver<ThreadQueue>(kThreadQueueDevice);
  const Driver<KernelMemory> memory_ = open_driver<KernelMemory>(kKernelMemoryDevice);
};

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
  ASSERT_GE(address, kPage);
  EXPECT_EQ(kavo_host::find_mapping(address)->iova, kLent);

  EXPECT_EQ(queue_.invoke(ThreadQueue::RemovePoolPages, pool, Wide{kLent}, kPage), OMN_ERR_INUSE);
  ASSERT_EQ(kavo_mem_munmap(dsp_pointer(address), kPage), KAVO_EOK);
  EXPECT_EQ(queue_.invoke(ThreadQueue::RemovePoolPages, pool, Wide{kLent}, kPage), 0);
  EXPECT_EQ(take(), uint64_t{KAVO_EMEM});
}

TEST_F(Drivers, MemoryMethodsStayInsideOneSharedMapping) {
  uint32_t address = 0;
  EXPECT_EQ(map(0, &address), OMN_ERR_MAPFAILED);
  // The PD's own memory.
  EXPECT_EQ(map(chip::kDspMemory.address, &address), OMN_ERR_MAPFAILED);
  EXPECT_EQ(address, 0u);
  ASSERT_EQ(map(kLent, &address), 0);

  const auto commit = [&](uint32_t original, uint32_t offset) {
    return memory_.invoke(KernelMemory::CommitCopy, "copy", 4, Wide{original}, kPage, offset, 1);
  };
  EXPECT_EQ(commit(address, kPage - 4), 0);
  EXPECT_EQ(std::memcmp(dsp_pointer(address + kPage - 4), "copy", 4), 0);
  EXPECT_EQ(commit(address, kPage - 3), OMN_ERR_BADADDRESS);
  EXPECT_EQ(commit(dsp_address(&address), 0), OMN_ERR_BADADDRESS);

  EXPECT_EQ(queue_.invoke(ThreadQueue::RemoteProtect, address, kPage, KAVO_PERM_READ), 0);
  EXPECT_EQ(queue_.invoke(ThreadQueue::RemoteUnmap, 0, &address, 1), OMN_ERR_NOMAPPING);
  EXPECT_EQ(queue_.invoke(ThreadQueue::RemoteUnmap, 0, address, kPage), 0);
  EXPECT_FALSE(kavo_host::find_mapping(address));
}

}  // namespace
}  // namespace ravix::transport
