// An application that asks the PD to take mappings away: it may take back only its own memory.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <vector>

#include "ZAL/mmap.h"
#include "connection.h"
#include "kavo/memory.h"
#include "modules/heap_probe.h"
#include "modules/loopback.h"
#include "modules/mapper.h"
#include "pd_test.h"
#include "remote.h"
#include "shared_memory.h"
#include "wire/iova.h"
#include "wire/mapping.h"

namespace ravix::test {
namespace {

using testing::HasSubstr;

constexpr uint32_t kPage = KAVO_PAGE_SIZE;
constexpr uint32_t kBlockSize = 64;
constexpr uint32_t kMiB = 1 << 20;
// Larger than a section's minimum, so that it needs a section of its own.
constexpr uint32_t kSectionBlock = 3 * kMiB / 2;
constexpr int kNoFd = -1;

uint64_t page_of(uint64_t iova) { return iova & ~uint64_t{kPage - 1}; }

// The application library sends these requests itself; an attacking application reaches under it.
struct MemoryOf : apps::Endpoint {
  apps::SharedMemory& get() const { return connection_->memory(); }
};

std::string hex(uint64_t value) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "0x%llx", static_cast<unsigned long long>(value));
  return text.data();
}

class UnmapRequests : public PdTest {
 protected:
  void SetUp() override {
    heap = pd().open(heap_probe::kName);
    loopback = pd().open(loopback::kName);
    ASSERT_EQ(heap.call(heap_probe::kAllocate, heap_probe::kUser, 0, kBlockSize, &block), 0);
    ASSERT_NE(block, 0u);
  }

  apps::SharedMemory& memory() const { return MemoryOf{heap}.get(); }

  // The device address behind a DSP address, or 0.
  uint64_t behind(uint32_t address) const {
    uint64_t iova = 0;
    EXPECT_EQ(loopback.call(loopback::kTranslate, address, &iova), OMN_SUCCESS);
    return iova;
  }

  // An allocation of the application's, as far as the library can tell, on whatever pages.
  void withdraw(uint64_t pages, uint64_t size) {
    memory().withdraw({.data = nullptr, .size = size, .pages = {pages, size}, .fd = kNoFd});
  }

  // The PD still has its block where it was, stamps intact, and serves calls.
  void expect_block_kept(uint64_t iova) {
    EXPECT_EQ(behind(block), iova);
    EXPECT_EQ(heap.call(heap_probe::kFree, heap_probe::kUser, block, kBlockSize), OMN_SUCCESS);
    block = 0;
    uint32_t another = 0;
    EXPECT_EQ(heap.call(heap_probe::kAllocate, heap_probe::kUser, 0, kBlockSize, &another), 0);
    EXPECT_NE(another, 0u);
  }

  uint32_t ram_mappings() const {
    uint32_t count = 0;
    EXPECT_EQ(loopback.call(loopback::kCountMappings, &count), OMN_SUCCESS);
    return count;
  }

  // From here on, the user heap grows into a section for a block of kSectionBlock bytes.
  void fill_initial_region() {
    ZAL_mem_stats stats{};
    ASSERT_EQ(heap.call(heap_probe::kStats, &stats), OMN_SUCCESS);
    uint32_t filler = 0;
    ASSERT_EQ(heap.call(heap_probe::kAllocate, heap_probe::kUser, 0, stats.bytes_free, &filler), 0);
    ASSERT_NE(filler, 0u);
  }

  uint32_t allocate_in_section() {
    uint32_t address = 0;
    EXPECT_EQ(heap.call(heap_probe::kAllocate, heap_probe::kUser, 0, kSectionBlock, &address), 0);
    EXPECT_NE(address, 0u);
    return address;
  }

  // The application's allocation that holds the device address.
  std::shared_ptr<apps::Allocation> lent_at(uint64_t iova) const {
    for (int fd = 0; fd < 4096; ++fd) {
      auto allocation = memory().find(fd);
      if (!allocation) continue;
      const uint64_t offset = iova_physical(iova) - iova_physical(allocation->pages.address);
      if (offset < allocation->pages.size) return allocation;
    }
    return nullptr;
  }

  // Whether the PD has given back all that it borrowed since `lent`.
  bool gives_back_to(uint64_t lent) {
    return eventually([&] { return pd().lent_bytes() == lent; });
  }

  // Whether the PD has said that it refused a request that named `value`.
  bool refused(uint64_t value) {
    const std::string named = "unmap " + hex(value);
    const std::string pages = "unmap pages " + hex(value);
    const auto found = [&] {
      const std::string console = pd().journal().console();
      return console.find(named) != std::string::npos || console.find(pages) != std::string::npos;
    };
    return eventually([&] { return !pd().running() || found(); }) && found();
  }

  apps::Handle heap;
  apps::Handle loopback;
  uint32_t block = 0;
};

TEST_F(UnmapRequests, TheMappingThatHoldsAHeapBlockOfThePdsStays) {
  const uint32_t address = block;
  const uint64_t iova = behind(address);
  ASSERT_NE(iova, 0u);
  memory().static_map_removed(kNoFd, address);
  expect_block_kept(iova);
  EXPECT_TRUE(refused(address));
}

TEST_F(UnmapRequests, ThePdsOwnPagesStayMapped) {
  const uint64_t iova = behind(block);
  const uint64_t page = iova & ~uint64_t{kPage - 1};
  ASSERT_NE(iova, 0u);
  withdraw(page, kPage);
  withdraw(chip::kDspMemory.address, chip::kDspMemory.size);
  expect_block_kept(iova);
  EXPECT_TRUE(refused(page));
  EXPECT_TRUE(refused(chip::kDspMemory.address));
}

TEST_F(UnmapRequests, AnAddressOrPagesWithoutAMappingChangeNothing) {
  uint32_t mappings = 0;
  ASSERT_EQ(loopback.call(loopback::kCountMappings, &mappings), OMN_SUCCESS);
  const apps::Buffer unmapped = pd().allocate(kPage);
  constexpr uint32_t kNowhere = 0x7ff0'0000;
  for (const uint32_t address : {0u, kPage, kNowhere, UINT32_MAX}) {
    memory().static_map_removed(kNoFd, address);
  }
  withdraw(unmapped.pages().addr, kPage);

  uint32_t after = 0;
  ASSERT_EQ(loopback.call(loopback::kCountMappings, &after), OMN_SUCCESS);
  EXPECT_EQ(after, mappings);
  expect_block_kept(behind(block));
  EXPECT_TRUE(refused(kNowhere));
}

// The shell's record of a static map keeps the mapping, and the record's end takes it away.
TEST_F(UnmapRequests, AStaticMapOfTheApplicationsGoesWithItsRecord) {
  const apps::Buffer buffer = pd().allocate(2 * kPage);
  apps::Mapping mapping(buffer, RAVIX_MAP_STATIC);
  const auto address = static_cast<uint32_t>(mapping.address());
  ASSERT_EQ(behind(address), buffer.pages().addr);

  memory().static_map_removed(buffer.fd(), address);
  EXPECT_TRUE(refused(address));
  EXPECT_EQ(behind(address), buffer.pages().addr);
  EXPECT_EQ(mapping.unmap(), OMN_SUCCESS);
  EXPECT_EQ(behind(address), 0u);
}

// The PD's mappings of a shared buffer stay between calls, and one that the application took back
// is made again.
TEST_F(UnmapRequests, ABufferArgumentTakenBackIsMappedAgainForTheNextCall) {
  const apps::Buffer buffer = pd().allocate(kPage);
  buffer.as<uint32_t>()[0] = 0x5eed;
  const auto copy = [&] {
    uint32_t word = 0;
    EXPECT_EQ(loopback.call(loopback::kCopy, {{buffer.data(), sizeof(word)}}, {word}), 0);
    return word;
  };
  remote_buf seen{};
  ASSERT_EQ(loopback.call(loopback::kLocate, {buffer}, {seen}), OMN_SUCCESS);

  memory().static_map_removed(kNoFd, seen.pv);
  EXPECT_EQ(behind(seen.pv), 0u);
  EXPECT_EQ(copy(), 0x5eedu);
  memory().withdraw({buffer.data(), buffer.size(), {buffer.pages().addr, kPage}, buffer.fd()});
  EXPECT_EQ(copy(), 0x5eedu);
}

}  // namespace
}  // namespace ravix::test

namespace ravix::test {
namespace {

// A call that waits in the module, reading its gate in shared memory, until the test opens it.
class WaitingCall {
 public:
  WaitingCall(apps::Pd& pd, const apps::Handle& loopback) : gate_(pd.allocate(sizeof(Gate))) {
    result_ = std::async(std::launch::async,
                         [&] { return loopback.call(loopback::kWaitAtGate, gate_.as<Gate>()); });
    EXPECT_TRUE(eventually([&] { return gate().entered != 0; }));
  }
  ~WaitingCall() {
    if (result_.valid()) end();
  }

  int end() {
    gate().open = 1;
    return result_.get();
  }
  [[nodiscard]] const apps::Buffer& buffer() const { return gate_; }

 private:
  using Gate = loopback::Gate;
  Gate& gate() const { return gate_.as<Gate>()[0]; }

  apps::Buffer gate_;
  std::future<int> result_;
};

apps::Allocation allocation_of(const apps::Buffer& buffer) {
  return {buffer.data(), buffer.size(), {buffer.pages().addr, buffer.pages().size}, buffer.fd()};
}

// The section stays through each way of naming it, the block in it is freed, and the section goes
// back as it would have: nothing of it stays mapped.
TEST_F(UnmapRequests, AHeapSectionThatHoldsABlockStaysUntilThePdGivesItBack) {
  fill_initial_region();
  const uint64_t lent = pd().lent_bytes();
  const uint32_t mappings = ram_mappings();
  // Each sends its request for the block at `address` on `iova`, and returns what it named.
  const std::function<uint64_t(uint32_t, uint64_t)> requests[] = {
      [&](uint32_t address, uint64_t) {
        memory().static_map_removed(kNoFd, address);
        return uint64_t{address};
      },
      [&](uint32_t, uint64_t iova) {
        withdraw(page_of(iova) + kPage, kPage);
        return page_of(iova) + kPage;
      },
      [&](uint32_t, uint64_t iova) {
        const auto section = lent_at(iova);
        memory().end_descriptor_use({}, memory().now(), {&section->fd, 1});
        return section->pages.address;
      },
  };
  for (const auto& request : requests) {
    const uint32_t address = allocate_in_section();
    const uint64_t iova = behind(address);
    ASSERT_GT(pd().lent_bytes(), lent);
    EXPECT_TRUE(refused(request(address, iova)));
    EXPECT_EQ(behind(address), iova);
    EXPECT_EQ(heap.call(heap_probe::kFree, heap_probe::kUser, address, kSectionBlock), 0);
    EXPECT_TRUE(gives_back_to(lent));
    EXPECT_EQ(ram_mappings(), mappings);
  }
}

TEST_F(UnmapRequests, LoaderPagesTakenBackStillRunTheCodeInThem) {
  constexpr uint32_t kLength = 3 * kPage;
  const uint64_t lent = pd().lent_bytes();
  uint32_t address = 0;
  ASSERT_EQ(heap.call(heap_probe::kMapPages, kLength, &address), 0);
  const uint64_t iova = behind(address);
  ASSERT_NE(iova, 0u);
  memory().static_map_removed(kNoFd, address);
  withdraw(page_of(iova), kLength);
  EXPECT_TRUE(refused(address));
  EXPECT_TRUE(refused(page_of(iova)));

  uint32_t result = 0;
  EXPECT_EQ(heap.call(heap_probe::kRunCode, address + kLength - 6, 0x600d, &result), 0);
  EXPECT_EQ(result, 0x600du);
  EXPECT_EQ(heap.call(heap_probe::kUnmapPages, address, kLength), 0);
  EXPECT_TRUE(gives_back_to(lent));
}

TEST_F(UnmapRequests, ABufferTakenBackWhileACallReadsItStaysUntilTheCallEnds) {
  WaitingCall call(pd(), loopback);
  memory().withdraw(allocation_of(call.buffer()));
  EXPECT_EQ(call.end(), OMN_SUCCESS);
  expect_block_kept(behind(block));
}

// The call's trailer goes back into its staging memory when it ends. Had that memory gone, the
// heap's new section could lie there.
TEST_F(UnmapRequests, TheStagingOfARunningCallStaysAndTheHeapGrowsElsewhere) {
  fill_initial_region();
  WaitingCall call(pd(), loopback);
  const transport::Channel& channel = memory().channel();
  chip::Extent staging{};
  for (uint32_t index = 0; index < channel.mailboxes_used; ++index) {
    const transport::Mailbox& mailbox = channel.mailboxes[index];
    if (mailbox.stage == transport::Stage::Taken) staging = mailbox.manifest.staging;
  }
  ASSERT_NE(staging.size, 0u);
  withdraw(staging.address, staging.size);

  const uint32_t address = allocate_in_section();
  const auto section = lent_at(behind(address));
  ASSERT_TRUE(section);
  const std::vector<std::byte> before(section->data, section->data + section->pages.size);
  EXPECT_EQ(call.end(), OMN_SUCCESS);
  EXPECT_EQ(std::memcmp(before.data(), section->data, before.size()), 0);
  EXPECT_EQ(heap.call(heap_probe::kFree, heap_probe::kUser, address, kSectionBlock), 0);
}

// The shell unmaps what a module mapped of a descriptor's buffer, by the record it keeps.
TEST_F(UnmapRequests, ABufferMappedByAModuleStaysUntilTheShellUnmapsItAndNothingElseGoes) {
  constexpr uint32_t kBufferSize = 4 * kMiB;
  fill_initial_region();
  const apps::Handle mapper = pd().open(mapper::kName);
  const apps::Buffer buffer = pd().allocate(kBufferSize);
  apps::Mapping registration(buffer, RAVIX_MAP_FD_DELAYED);
  uint32_t mapped = 0;
  ASSERT_EQ(mapper.call(mapper::kMap, buffer.fd(), kBufferSize, ZAL_PROT_READ | ZAL_PROT_WRITE, 0,
                        &mapped),
            OMN_SUCCESS);
  memory().withdraw(allocation_of(buffer));
  EXPECT_EQ(behind(mapped), buffer.pages().addr);

  const uint32_t address = allocate_in_section();
  const uint64_t iova = behind(address);
  EXPECT_EQ(mapper.call(mapper::kUnmap, mapped, kBufferSize), OMN_SUCCESS);
  EXPECT_EQ(behind(mapped), 0u);
  EXPECT_EQ(behind(address), iova);
  EXPECT_EQ(heap.call(heap_probe::kFree, heap_probe::kUser, address, kSectionBlock), 0);
  EXPECT_EQ(registration.unmap(), OMN_SUCCESS);
}

// What the shell maps at a map request is its own until it drops the record, whoever else holds
// it: a module that took a reference, looked the map up or mapped the descriptor.
TEST_F(UnmapRequests, AMapThatTheShellRecordsStaysUntilTheShellDropsIt) {
  constexpr uint32_t kSize = 2 * kPage;
  constexpr int32_t kReadWrite = ZAL_PROT_READ | ZAL_PROT_WRITE;
  const apps::Handle mapper = pd().open(mapper::kName);
  const uint32_t mappings = ram_mappings();
  for (const uint32_t kind :
       {RAVIX_MAP_STATIC, RAVIX_MAP_STATIC_PRIVATE, RAVIX_MAP_FD, RAVIX_MAP_FD_EXTENDED}) {
    SCOPED_TRACE(kind);
    const apps::Buffer buffer = pd().allocate(kSize);
    apps::Mapping registration(buffer, kind);
    auto address = static_cast<uint32_t>(registration.address());
    ASSERT_EQ(behind(address), buffer.pages().addr);
    const bool by_descriptor = kind == RAVIX_MAP_FD || kind == RAVIX_MAP_FD_EXTENDED;
    if (kind == RAVIX_MAP_STATIC) {
      ASSERT_EQ(mapper.call(mapper::kAddRef, address, kSize, kind), OMN_SUCCESS);
    }
    if (by_descriptor) {
      ASSERT_EQ(mapper.call(mapper::kMap, buffer.fd(), kSize, kReadWrite, 0, &address),
                OMN_SUCCESS);
    }

    memory().static_map_removed(buffer.fd(), address);
    memory().withdraw(allocation_of(buffer));
    const int fd = buffer.fd();
    memory().end_descriptor_use({}, memory().now(), {&fd, 1});
    EXPECT_TRUE(refused(address));
    EXPECT_EQ(behind(address), buffer.pages().addr);
    uint32_t seen = 0;
    ASSERT_EQ(mapper.call(mapper::kExchange, address + kSize - 4, 0x600d, &seen), OMN_SUCCESS);
    EXPECT_EQ(buffer.as<uint32_t>()[kSize / 4 - 1], 0x600du);

    if (kind == RAVIX_MAP_STATIC) {
      EXPECT_EQ(mapper.call(mapper::kRelease, address, kSize), OMN_SUCCESS);
    }
    if (by_descriptor) {
      EXPECT_EQ(mapper.call(mapper::kUnmap, address, kSize), OMN_SUCCESS);
    }
    EXPECT_EQ(registration.unmap(), OMN_SUCCESS);
    EXPECT_EQ(behind(address), 0u);
  }
  EXPECT_EQ(ram_mappings(), mappings);
}

// An application that takes its maps back through the link while its honest threads make, use and
// end them leaves no mapping and no record behind, and no use of a live map faults.
TEST_F(UnmapRequests, MapsTakenBackBesideTheirHonestUsersLeaveNothingBehind) {
  constexpr int kRounds = 20;
  constexpr uint32_t kKinds[] = {RAVIX_MAP_STATIC, RAVIX_MAP_STATIC_PRIVATE, RAVIX_MAP_FD,
                                 RAVIX_MAP_FD_EXTENDED};
  constexpr int kHonest = std::size(kKinds);
  const apps::Handle mapper = pd().open(mapper::kName);
  std::vector<apps::Buffer> buffers;
  for (int index = 0; index < kHonest; ++index) buffers.push_back(pd().allocate(kPage));
  // Each calling thread keeps its staging mapped while it lives, so the counts are taken while
  // every honest thread has made its first call and none has ended.
  std::latch started(kHonest);
  std::latch measured(1);
  std::latch finished(kHonest);
  std::latch counted(1);
  uint32_t records = 0, records_after = 0, mappings = 0, mappings_after = 0;

  on_threads(kHonest + 1, [&](int index) {
    if (index == kHonest) {
      started.wait();
      EXPECT_EQ(mapper.call(mapper::kCountFdMaps, &records), OMN_SUCCESS);
      mappings = ram_mappings();
      measured.count_down();
      while (!finished.try_wait()) {
        for (const apps::Buffer& buffer : buffers) memory().withdraw(allocation_of(buffer));
      }
      EXPECT_EQ(mapper.call(mapper::kCountFdMaps, &records_after), OMN_SUCCESS);
      mappings_after = ram_mappings();
      counted.count_down();
      return;
    }
    uint32_t unused = 0;
    EXPECT_EQ(mapper.call(mapper::kCountFdMaps, &unused), OMN_SUCCESS);
    started.count_down();
    measured.wait();
    const apps::Buffer& buffer = buffers[index];
    for (int round = 0; round < kRounds; ++round) {
      apps::Mapping registration(buffer, kKinds[index]);
      uint32_t seen = 0;
      EXPECT_EQ(mapper.call(mapper::kExchange, static_cast<uint32_t>(registration.address()), round,
                            &seen),
                OMN_SUCCESS);
      EXPECT_EQ(registration.unmap(), OMN_SUCCESS);
    }
    finished.count_down();
    counted.wait();
  });
  EXPECT_EQ(mappings_after, mappings);
  EXPECT_EQ(records_after, records);
}

}  // namespace
}  // namespace ravix::test
