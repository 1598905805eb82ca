// An application that asks the PD to take mappings away: it may take back only its own memory.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "connection.h"
#include "kavo/memory.h"
#include "modules/heap_probe.h"
#include "modules/loopback.h"
#include "pd_test.h"
#include "remote.h"
#include "shared_memory.h"
#include "wire/mapping.h"

namespace ravix::test {
namespace {

using testing::HasSubstr;

constexpr uint32_t kPage = KAVO_PAGE_SIZE;
constexpr uint32_t kBlockSize = 64;
constexpr int kNoFd = -1;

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

TEST_F(UnmapRequests, AStaticMapOfTheApplicationsGoes) {
  const apps::Buffer buffer = pd().allocate(2 * kPage);
  apps::Mapping mapping(buffer, RAVIX_MAP_STATIC);
  const auto address = static_cast<uint32_t>(mapping.address());
  ASSERT_EQ(behind(address), buffer.pages().addr);

  memory().static_map_removed(buffer.fd(), address);
  EXPECT_EQ(behind(address), 0u);
  EXPECT_EQ(mapping.unmap(), OMN_SUCCESS);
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
