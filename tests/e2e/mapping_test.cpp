// Memory that the application hands to a PD for longer than a call.
#include <array>
#include <atomic>
#include <barrier>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ZAL/mmap.h"
#include "idl/skeleton.h"
#include "interfaces/apps_mem.h"
#include "interfaces/zint_process_group.h"
#include "kavo/memory.h"
#include "modules/loopback.h"
#include "modules/mapper.h"
#include "pd_test.h"
#include "test_modules/queues.h"
#include "transport/channel.h"
#include "wire/handles.h"
#include "wire/iova.h"

namespace ravix::test {
namespace {

using testing::ElementsAre;

constexpr uint32_t kPage = KAVO_PAGE_SIZE;
constexpr uint32_t kSize = 2 * kPage;
constexpr int kReadWrite = ZAL_PROT_READ | ZAL_PROT_WRITE;

// A call that stays inside the module, with one more argument, for as long as this object lives.
class HeldCall {
 public:
  HeldCall(apps::Pd& pd, const apps::Endpoint& module, uint32_t handles, apps::Arg argument)
      : buffer_(pd.allocate(sizeof(loopback::Gate))) {
    result_ = std::async(std::launch::async, [=, this] {
      std::array args{apps::Arg{buffer_.data(), sizeof(loopback::Gate)}, argument};
      return module.invoke(REMOTE_SCALARS_MAKEX(mapper::kHold, 0, 2 - handles, handles, 0), args);
    });
    EXPECT_TRUE(eventually([&] { return gate().entered != 0; }));
  }
  ~HeldCall() {
    gate().open = 1;
    EXPECT_EQ(result_.get(), OMN_SUCCESS);
  }

 private:
  loopback::Gate& gate() const { return buffer_.as<loopback::Gate>()[0]; }

  apps::Buffer buffer_;
  std::future<int> result_;
};

// Stands in for the application's memory service, to count and steer the completion of one buffer.
class Completer : public apps::Service {
 public:
  explicit Completer(const apps::Buffer& buffer) : buffer_(buffer) {}

  std::function<std::optional<int>()> intercept;  // may answer in place of a completion
  std::function<void()> on_return;                // runs before a registration is taken back
  std::atomic<int> completions = 0;
  std::atomic<int> returns = 0;

  int invoke(uint32_t sc, apps::Arg* args) override {
    return idl::dispatch(sc, args, idl::on(apps_mem::kDmaHandleMap, &Completer::complete, this),
                         idl::on(apps_mem::kDmaHandleUnmap, &Completer::take_back, this));
  }

 private:
  int complete(int32_t, int32_t, int32_t) {
    ++completions;
    if (const auto answer = intercept ? intercept() : std::nullopt) return *answer;
    registration_ = apps::Mapping(buffer_, RAVIX_MAP_FD_DELAYED);
    return OMN_SUCCESS;
  }

  int take_back(int32_t, int32_t) {
    if (on_return) on_return();
    ++returns;
    return registration_.unmap();
  }

  const apps::Buffer& buffer_;
  apps::Mapping registration_;
};

class Mappings : public PdTest {
 protected:
  void SetUp() override { open({}); }

  void open(const apps::PdOptions& options) {
    start(options);
    module = pd().open(mapper::kName);
    buffer = pd().allocate(kSize);
  }

  // 0 on failure.
  uint32_t map(int64_t offset = 0, uint64_t length = 1, int prot = kReadWrite) {
    uint32_t address = 0;
    module.call(mapper::kMap, buffer.fd(), length, prot, offset, &address);
    return address;
  }
  int unmap(uint32_t address) { return module.call(mapper::kUnmap, address, 1); }

  int get(uint32_t* address = nullptr, uint64_t* physical = nullptr) {
    uint32_t no_address = 0;
    uint64_t no_physical = 0;
    return module.call(mapper::kGet, buffer.fd(), address ? address : &no_address,
                       physical ? physical : &no_physical);
  }
  int put() { return module.call(mapper::kPut, buffer.fd()); }

  bool is_registered() {
    uint32_t length = 0;
    return module.call(mapper::kLength, buffer.fd(), &length) == OMN_SUCCESS;
  }

  // Whether the buffer is what lies at `address`.
  bool is_mapped_at(uint32_t address) {
    uint64_t iova = 0;
    pd().open(loopback::kName).call(loopback::kTranslate, address, &iova);
    return iova == buffer.pages().addr;
  }

  void expect_shared_both_ways(uint32_t address, uint32_t offset = kPage) {
    expect_shared_both_ways(buffer, address, offset);
  }
  void expect_shared_both_ways(const apps::Buffer& shared, uint32_t address, uint32_t offset) {
    uint32_t& word = shared.as<uint32_t>()[offset / sizeof(uint32_t)];
    word = 0x11223344;
    uint32_t seen = 0;
    ASSERT_EQ(module.call(mapper::kExchange, address + offset, 0x55667788, &seen), OMN_SUCCESS);
    EXPECT_EQ(seen, 0x11223344u);
    EXPECT_EQ(word, 0x55667788u);
  }

  int mem_map(uint32_t kind, PageEntry page, uint64_t* address, uint32_t offset = 0,
              uint64_t caller_address = 0) {
    return mem_map(buffer.fd(), kind, page, address, offset, caller_address);
  }
  int mem_map(int fd, uint32_t kind, PageEntry page, uint64_t* address, uint32_t offset = 0,
              uint64_t caller_address = 0) {
    return pd()
        .endpoint(kProcessGroupHandle)
        .call(zint_process_group::kMemMap, 0, fd, offset, kind, caller_address,
              std::as_bytes(std::span(&page, 1)), {}, address);
  }
  int mem_unmap(int fd, uint64_t address, uint64_t length) {
    return pd()
        .endpoint(kProcessGroupHandle)
        .call(zint_process_group::kMemUnmap, 0, fd, address, length);
  }

  uint32_t fd_maps() {
    uint32_t count = 0;
    EXPECT_EQ(module.call(mapper::kCountFdMaps, &count), OMN_SUCCESS);
    return count;
  }
  // Whether the PD's mappings of a buffer's pages all go, as they must once nothing holds it. Other
  // mappings of the chip's RAM come and go on their own: a thread of the application's, such as a
  // queue's, has its staging mapped when its first call arrives, whenever that is.
  bool leaves_no_mapping_of(const apps::Buffer& lent) {
    if (eventually([&] { return mappings_of(lent) == 0; })) return true;
    ADD_FAILURE() << mappings_of(lent) << " mappings of the buffer's pages are left";
    return false;
  }
  uint32_t mappings_of(const apps::Buffer& lent) {
    const PageEntry pages = lent.pages();
    uint32_t count = 0;
    EXPECT_EQ(
        pd().open(loopback::kName).call(loopback::kCountMappingsOf, pages.addr, pages.size, &count),
        OMN_SUCCESS);
    return count;
  }

  int request(ZAL_mem_req& record) { return module.call(mapper::kRequest, record, &record); }
  void race_completions(std::atomic<uint32_t>& increments,
                        const std::function<void(uint32_t kind)>& after_each);

  std::shared_ptr<Completer> offer_completer() {
    auto completer = std::make_shared<Completer>(buffer);
    pd().services().offer(apps_mem::kName, completer);
    return completer;
  }

  apps::Handle module;
  apps::Buffer buffer;
};

TEST_F(Mappings, AStaticMapStaysWhileAModuleOrACallHoldsIt) {
  apps::Mapping mapping(buffer, RAVIX_MAP_STATIC);
  const uint32_t address = mapping.address();
  expect_shared_both_ways(address);

  EXPECT_EQ(module.call(mapper::kAddRef, address, kSize, RAVIX_MAP_HEAP), OMN_ERR_NOMAPPING);
  EXPECT_EQ(module.call(mapper::kAddRef, address, UINT32_MAX, 0), OMN_ERR_NOMAPPING);
  ASSERT_EQ(module.call(mapper::kAddRef, address, kSize, RAVIX_MAP_STATIC), OMN_SUCCESS);
  EXPECT_EQ(mapping.unmap(), OMN_ERR_NOMAPPING);
  EXPECT_EQ(module.call(mapper::kRelease, address, UINT32_MAX), OMN_ERR_NOMAPPING);
  ASSERT_EQ(module.call(mapper::kRelease, address, kSize), OMN_SUCCESS);
  {
    const HeldCall call(pd(), module, 0, {buffer.data() + 8, 8});
    EXPECT_EQ(mapping.unmap(), OMN_ERR_NOMAPPING);
    expect_shared_both_ways(address);
  }
  EXPECT_EQ(mem_unmap(kNoFd, address, -uint64_t{address}), OMN_ERR_NOMAPPING);
  EXPECT_EQ(mapping.unmap(), OMN_SUCCESS);
  EXPECT_FALSE(is_mapped_at(address));
  EXPECT_EQ(mem_unmap(kNoFd, address, kSize), OMN_ERR_NOMAPPING);
}

// A module gives back only what modules took: neither the application's reference nor those of a
// call that has an argument in the map. This thread's own map and calls go on meanwhile.
TEST_F(Mappings, AModulesReleaseLeavesTheReferencesOfOthers) {
  apps::Mapping mapping(buffer, RAVIX_MAP_STATIC);
  const uint32_t address = mapping.address();
  const apps::Handle copier = pd().open(loopback::kName);
  const apps::Buffer other = pd().allocate(kSize);
  std::optional<apps::Mapping> other_mapping;
  {
    const HeldCall call(pd(), module, 0, {buffer.data() + 8, 8});
    for (int attempt = 0; attempt < 3; ++attempt)
      EXPECT_EQ(module.call(mapper::kRelease, address, kSize), OMN_ERR_MAPINUSE);
    other_mapping.emplace(other, RAVIX_MAP_STATIC);
  }
  EXPECT_TRUE(logs("no module holds"));

  other.as<uint32_t>()[4] = 0x0dd5;
  uint32_t word = 0;
  EXPECT_EQ(copier.call(loopback::kCopy, {{other.data() + 16, sizeof(word)}}, {word}), 0);
  EXPECT_EQ(word, 0x0dd5u);
  expect_shared_both_ways(other, static_cast<uint32_t>(other_mapping->address()), kPage);
  expect_shared_both_ways(address);
  EXPECT_EQ(other_mapping->unmap(), OMN_SUCCESS);
  EXPECT_EQ(mapping.unmap(), OMN_SUCCESS);
}

TEST_F(Mappings, APrivateStaticMapSharesAndGoes) {
  apps::Mapping mapping(buffer, RAVIX_MAP_STATIC_PRIVATE);
  const uint32_t address = mapping.address();
  expect_shared_both_ways(address);
  EXPECT_EQ(mapping.unmap(), OMN_SUCCESS);
  EXPECT_FALSE(is_mapped_at(address));
  EXPECT_EQ(mem_unmap(kNoFd, address, kSize), OMN_ERR_NOMAPPING);
}

TEST_F(Mappings, EveryFdKindSharesAndStaysUntilItsUsersLetGo) {
  for (const uint32_t kind : {0x2, 0x3, 0x10, 0x11, 0x12}) {
    SCOPED_TRACE(kind);
    apps::Mapping mapping(buffer, kind);
    EXPECT_EQ(error_of([&] { apps::Mapping(buffer, kind); }), OMN_ERR_ALREADY);
    const uint32_t address = map();
    ASSERT_NE(address, 0u);
    EXPECT_EQ(mapping.address(), kind == 0x2 || kind == 0x11 ? address : 0);
    EXPECT_EQ(map(kPage), address + kPage);

    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(mapping.unmap(), OMN_ERR_MAPINUSE);
    EXPECT_EQ(unmap(address + kPage), OMN_SUCCESS);
    EXPECT_EQ(mapping.unmap(), OMN_ERR_MAPINUSE);
    expect_shared_both_ways(address);

    uint32_t found = 0;
    uint64_t physical = 0;
    if (kind >= 0x11) {
      EXPECT_EQ(get(), OMN_ERR_UNSUPPORTED);
      EXPECT_EQ(put(), OMN_ERR_UNSUPPORTED);
    } else {
      EXPECT_EQ(get(&found, &physical), OMN_SUCCESS);
      EXPECT_EQ(found, address);
      EXPECT_EQ(physical, buffer.pages().addr);
      EXPECT_EQ(put(), OMN_SUCCESS);
    }

    EXPECT_EQ(unmap(address), OMN_SUCCESS);
    EXPECT_EQ(mapping.unmap(), OMN_SUCCESS);
    EXPECT_FALSE(is_mapped_at(address));
    EXPECT_EQ(mem_unmap(buffer.fd(), address, kSize), OMN_ERR_NOMAPPING);
  }
}

TEST_F(Mappings, TheOtherKindsAreRecordedOrRefused) {
  const struct {
    uint32_t kind;
    int map;
    int unmap;
  } kCases[] = {
      {0x4, OMN_SUCCESS, OMN_SUCCESS},          {0x8, OMN_SUCCESS, OMN_SUCCESS},
      {0x1000, OMN_SUCCESS, OMN_SUCCESS},       {0x5000, OMN_SUCCESS, OMN_SUCCESS},
      {0x9000, OMN_SUCCESS, OMN_SUCCESS},       {0x3000, OMN_SUCCESS, OMN_ERR_UNSUPPORTED},
      {0x2000, OMN_SUCCESS, OMN_ERR_NOMAPPING}, {0x2000, OMN_ERR_ALREADYMAPPED, OMN_ERR_NOMAPPING},
      {0x4000, OMN_SUCCESS, OMN_ERR_NOMAPPING}, {0x6000, OMN_SUCCESS, OMN_ERR_NOMAPPING},
  };
  PageEntry page{make_iova(1ull << 40, 1), kPage};
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.kind);
    page.addr += kPage;
    uint64_t address = 0;
    EXPECT_EQ(mem_map(test.kind, page, &address), test.map);
    const bool recorded = test.map == OMN_SUCCESS && test.kind != 0x4000 && test.kind != 0x6000;
    EXPECT_EQ(address, recorded ? page.addr : 0);
    EXPECT_EQ(mem_unmap(kNoFd, page.addr, kPage + 1), OMN_ERR_NOMAPPING);
    EXPECT_EQ(mem_unmap(kNoFd, page.addr, kPage), test.unmap);
  }

  uint64_t address = 0;
  for (const uint32_t kind : {0x1, 0x5, 0x7, 0x9, 0x13, 0x100, 0x4001, 0x7000, 0x8000, 0xa000})
    EXPECT_EQ(mem_map(kind, buffer.pages(), &address), OMN_ERR_UNSUPPORTED) << kind;
}

TEST_F(Mappings, BadMapRequestsLeaveNothingBehind) {
  const PageEntry page = buffer.pages();
  uint64_t address = 0;
  EXPECT_EQ(mem_map(RAVIX_MAP_STATIC, page, &address, kPage), OMN_ERR_BADPARM);
  EXPECT_EQ(mem_map(RAVIX_MAP_STATIC, page, &address, 0, kPage + 8), OMN_ERR_BADPARM);
  EXPECT_EQ(mem_map(RAVIX_MAP_STATIC, {page.addr, (1ull << 32) + kPage}, &address),
            OMN_ERR_BADPARM);
  EXPECT_EQ(mem_map(RAVIX_MAP_HEAP, {page.addr, UINT64_MAX}, &address), OMN_ERR_BADPARM);
  EXPECT_EQ(mem_map(RAVIX_MAP_FD, page, &address, kPage), OMN_ERR_MAPFAILED);
  EXPECT_EQ(mem_map(RAVIX_MAP_FD, {0, kPage}, &address), OMN_ERR_MAPFAILED);
  EXPECT_FALSE(is_registered());
  for (const uint32_t kind : {RAVIX_MAP_FD_DELAYED, RAVIX_MAP_FD_NOMAP}) {
    ASSERT_EQ(mem_map(kind, {0, kPage}, &address), OMN_SUCCESS);
    EXPECT_EQ(mem_unmap(buffer.fd(), 0, 0), OMN_SUCCESS);
    EXPECT_FALSE(is_registered()) << kind;
  }

  const std::array two_pages{page, page};
  EXPECT_EQ(pd().endpoint(kProcessGroupHandle)
                .call(zint_process_group::kMmap64, 0, RAVIX_MAP_HEAP, 0,
                      std::as_bytes(std::span(two_pages)), &address),
            OMN_ERR_BADPARM);
}

// Pages that are not the application's to share: the channel's, which the host maps outside the
// PD's books, and the DSP's own, of which the shell's heaps are made.
struct ForeignPages {
  const char* name;
  PageEntry page;

  friend void PrintTo(const ForeignPages& pages, std::ostream* out) { *out << pages.name; }
};

class NotShareable : public Mappings, public testing::WithParamInterface<ForeignPages> {};
INSTANTIATE_TEST_SUITE_P(
    Mappings, NotShareable,
    testing::Values(
        ForeignPages{"TheChannelsFirstPage",
                     {make_iova(transport::kChannelExtent.address, transport::kStreamId), kPage}},
        ForeignPages{
            "TheChannelsLastPage",
            {transport::kChannelExtent.address + transport::kChannelExtent.size - kPage, kSize}},
        ForeignPages{"TheDspsDefaultPool", {chip::kDspMemory.address + (40 << 20), kSize}},
        ForeignPages{"TheDspsLastPage", {chip::kAppsMemory.address - kPage, kSize}}),
    [](const auto& each) { return std::string(each.param.name); });

// The PD maps none of them, as a static map or an fd map, and calls go on.
TEST_P(NotShareable, AMapOfThemIsRefused) {
  const apps::Handle loopback = pd().open(loopback::kName);
  const auto ram_mappings = [&] {
    uint32_t count = 0;
    EXPECT_EQ(loopback.call(loopback::kCountMappings, &count), OMN_SUCCESS);
    return count;
  };
  const uint32_t mappings = ram_mappings();
  for (const uint32_t kind : {RAVIX_MAP_STATIC, RAVIX_MAP_STATIC_PRIVATE, RAVIX_MAP_FD}) {
    SCOPED_TRACE(kind);
    uint64_t address = 0;
    EXPECT_NE(mem_map(kind, GetParam().page, &address), OMN_SUCCESS);
    EXPECT_EQ(address, 0u);
    if (address != 0) {
      EXPECT_EQ(
          mem_unmap(kind == RAVIX_MAP_FD ? buffer.fd() : kNoFd, address, GetParam().page.size),
          OMN_SUCCESS);
    }
    EXPECT_FALSE(is_registered());
  }
  EXPECT_EQ(ram_mappings(), mappings);
  apps::Mapping honest(buffer, RAVIX_MAP_STATIC);
  expect_shared_both_ways(honest.address());
  EXPECT_EQ(honest.unmap(), OMN_SUCCESS);
  EXPECT_EQ(ram_mappings(), mappings);
}

TEST_F(Mappings, TheNarrowMethodsMapAndUnmapToo) {
  const apps::Endpoint group = pd().endpoint(kProcessGroupHandle);
  const PageEntry page = buffer.pages();
  uint32_t address = 0;
  ASSERT_EQ(group.call(zint_process_group::kMmap, 0, RAVIX_MAP_STATIC, 0,
                       std::as_bytes(std::span(&page, 1)), &address),
            OMN_SUCCESS);
  expect_shared_both_ways(address);
  EXPECT_EQ(group.call(zint_process_group::kMunmap, 0, address, -1), OMN_ERR_NOMAPPING);
  EXPECT_EQ(group.call(zint_process_group::kMunmap, 0, address, kSize), OMN_SUCCESS);
}

TEST_F(Mappings, AModulesMistakesTakeNobodyElsesReference) {
  apps::Mapping mapping(buffer, RAVIX_MAP_FD);
  EXPECT_EQ(map(0, 0), 0u);
  EXPECT_EQ(map(-1), 0u);
  EXPECT_EQ(map(1ll << 32), 0u);
  EXPECT_EQ(map(0, (1ull << 32) + 1), 0u);
  EXPECT_EQ(map(kPage, kPage + 1), 0u);
  EXPECT_EQ(map(0, 1, 0), 0u);
  EXPECT_EQ(map(0, 1, kReadWrite | ZAL_PROT_EXEC), 0u);
  for (const auto& [offset, length] : {std::pair<uint64_t, uint64_t>{0xffffffff, 1}, {1, -1ull}}) {
    ZAL_mem_req record{.type = ZAL_MEM_REQ_MAP_FD};
    record.map_fd = {.length = length, .prot = kReadWrite, .fd = buffer.fd(), .offset = offset};
    EXPECT_EQ(request(record), OMN_ERR_BADOFFSET);
  }

  EXPECT_EQ(put(), OMN_ERR_MAPINUSE);
  EXPECT_EQ(unmap(mapping.address()), OMN_SUCCESS);
  EXPECT_TRUE(logs("is already unmapped"));
  EXPECT_EQ(unmap(mapping.address() + kSize), OMN_ERR_NOMAPPING);

  EXPECT_EQ(map(kPage, kPage), mapping.address() + kPage);
  EXPECT_EQ(mapping.unmap(), OMN_ERR_MAPINUSE);
  EXPECT_EQ(unmap(mapping.address()), OMN_SUCCESS);
  EXPECT_EQ(mapping.unmap(), OMN_SUCCESS);
}

TEST_F(Mappings, AQueuesReferenceOutlastsUnmapRequestsAndCanStillBeDropped) {
  uint32_t address = 0;
  uint32_t length = 0;
  const auto reference = [&](int operation) {
    return module.call(mapper::kBufferRef, buffer.fd(), operation, &address, &length);
  };
  EXPECT_EQ(reference(0), OMN_ERR_NOMAPPING);
  {
    apps::Mapping mapping(buffer, RAVIX_MAP_FD);
    constexpr int kUnknown = 4;
    EXPECT_EQ(reference(-1), OMN_ERR_EXITING);
    EXPECT_EQ(reference(-2), OMN_ERR_MAPINUSE);  // nothing held
    EXPECT_EQ(reference(kUnknown), OMN_ERR_MAPINUSE);
    ASSERT_EQ(reference(1), OMN_SUCCESS);
    ASSERT_EQ(reference(2), OMN_SUCCESS);
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(mapping.unmap(), OMN_ERR_MAPINUSE);
    EXPECT_EQ(reference(-1), OMN_SUCCESS);
    EXPECT_EQ(reference(-1), OMN_ERR_EXITING);  // a packet cannot drop what a queue holds
    EXPECT_EQ(mapping.unmap(), OMN_ERR_MAPINUSE);
    EXPECT_EQ(reference(-2), OMN_SUCCESS);
    EXPECT_EQ(reference(-2), OMN_ERR_MAPINUSE);
    EXPECT_EQ(mapping.unmap(), OMN_SUCCESS);
  }

  const HeldCall call(pd(), module, 1, buffer.handle(100));
  EXPECT_EQ(reference(0), OMN_ERR_NOMAPPING);
  const uint32_t mapped = map();
  ASSERT_EQ(reference(0), OMN_SUCCESS);
  EXPECT_EQ(address, mapped);
  EXPECT_EQ(length, kSize - 100);
}

TEST_F(Mappings, ReleasedDescriptorsAreReportedSixteenAtATime) {
  constexpr size_t kHandles = 17;
  std::vector<apps::Buffer> buffers;
  std::vector<apps::Arg> args;
  std::vector<int64_t> fds;
  for (size_t index = 0; index < kHandles; ++index) {
    args.push_back(buffers.emplace_back(pd().allocate(kPage)).handle());
    fds.push_back(buffers.back().fd());
  }

  // The module overwrites the output handles, which must not change what is released.
  apps::CallReport report;
  const apps::Handle echo = pd().open(loopback::kName);
  const auto released = [&](uint32_t sc, std::span<apps::Arg> handles) {
    EXPECT_EQ(echo.with({.report = &report}).invoke(sc, handles), OMN_SUCCESS);
    std::vector<int64_t> list(kFreeFdSlots);
    std::memcpy(list.data(), report.trailer.free_fds, sizeof(report.trailer.free_fds));
    std::erase(list, 0);
    return list;
  };
  EXPECT_EQ(released(REMOTE_SCALARS_MAKEX(loopback::kInvertHandles, 0, 0, 15, 2), args),
            std::vector(fds.begin(), fds.end() - 1));
  apps::Arg empty{};
  EXPECT_THAT(released(REMOTE_SCALARS_MAKE(loopback::kCopy, 1, 0), {&empty, 1}),
              ElementsAre(fds.back()));
}

TEST_F(Mappings, TwoThreadsOnOnePlaceholderCauseOneReverseCallAndOneMapping) {
  const auto completer = offer_completer();
  std::atomic<int> started = 0;
  completer->intercept = [&]() -> std::optional<int> {
    EXPECT_TRUE(eventually([&] { return started % 2 == 0; }));
    return std::nullopt;
  };

  std::optional<HeldCall> call(std::in_place, pd(), module, 1, buffer.placeholder());
  for (int round = 1; round <= 10; ++round) {
    std::array<uint32_t, 2> addresses{};
    on_threads(2, [&](int index) {
      is_registered();  // gives the thread its partner in the PD, which takes longer than a map
      ++started;
      addresses[index] = map();
    });
    ASSERT_NE(addresses[0], 0u);
    EXPECT_EQ(addresses[1], addresses[0]);
    EXPECT_EQ(completer->completions, round);
    expect_shared_both_ways(addresses[0]);

    on_threads(2, [&](int index) { EXPECT_EQ(unmap(addresses[index]), OMN_SUCCESS); });
    EXPECT_EQ(completer->returns, round);
    EXPECT_FALSE(is_mapped_at(addresses[0]));
  }
  call.reset();
  EXPECT_FALSE(is_registered());
}

TEST_F(Mappings, APlaceholderSurvivesUsersThatComeAndGoAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  const apps::Handle incrementer = pd().open(loopback::kName);
  on_threads(kThreads, [&](int index) {
    for (int round = 0; round < kRounds; ++round) {
      apps::Arg handle = buffer.placeholder();
      EXPECT_EQ(
          incrementer.invoke(REMOTE_SCALARS_MAKEX(loopback::kIncrement, 0, 0, 1, 0), {&handle, 1}),
          OMN_SUCCESS);
      if (index == 0 && get() == OMN_SUCCESS) {
        EXPECT_EQ(put(), OMN_SUCCESS);
      }
    }
  });
  EXPECT_EQ(buffer.as<uint8_t>()[0], kThreads * kRounds);
  EXPECT_FALSE(is_registered());
}

// However the application completes a call's placeholder, ending that registration removes the
// record: the descriptor reaches the buffer's pages no more, even once they hold another buffer.
TEST_F(Mappings, AnEndedRegistrationTakesAlongThePlaceholderThatItCompleted) {
  const uint32_t records = fd_maps();
  for (const uint32_t kind : {RAVIX_MAP_FD, RAVIX_MAP_FD_EXTENDED, RAVIX_MAP_FD_DELAYED_EXTENDED}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", round " << round);
      apps::Buffer lent = pd().allocate(kSize);
      const int fd = lent.fd();
      const PageEntry pages = lent.pages();
      {
        const HeldCall call(pd(), module, 1, lent.placeholder());
        uint64_t address = 0;
        ASSERT_EQ(mem_map(fd, kind, pages, &address), OMN_SUCCESS);
      }
      EXPECT_EQ(mem_unmap(fd, 0, 0), OMN_SUCCESS);
      EXPECT_EQ(fd_maps(), records);
      EXPECT_TRUE(leaves_no_mapping_of(lent));

      lent = {};
      const apps::Buffer next = pd().allocate(kSize);
      ASSERT_EQ(next.pages().addr, pages.addr);
      uint32_t address = 0;
      EXPECT_EQ(module.call(mapper::kMap, fd, 1, kReadWrite, 0, &address), OMN_ERR_MAPFAILED);
      if (address != 0) {
        uint32_t seen = 0;
        EXPECT_EQ(module.call(mapper::kExchange, address, 0xbad, &seen), OMN_SUCCESS);
        EXPECT_EQ(next.as<uint32_t>()[0], 0u) << "the old descriptor wrote into the new buffer";
        EXPECT_EQ(unmap(address), OMN_SUCCESS);
      }
    }
  }
}

// An application that completes and ends a placeholder's registration, on one thread, while two
// honest threads pass it to calls that complete and end it through its memory service, for each
// kind in turn. The same three threads race every kind, so that their stagings stay as they are;
// `after_each` runs once the three have ended a kind's rounds. Counts the calls that succeeded.
void Mappings::race_completions(std::atomic<uint32_t>& increments,
                                const std::function<void(uint32_t kind)>& after_each) {
  constexpr int kRounds = 30;
  constexpr uint32_t kKinds[] = {RAVIX_MAP_FD, RAVIX_MAP_FD_EXTENDED,
                                 RAVIX_MAP_FD_DELAYED_EXTENDED};
  const apps::Handle incrementer = pd().open(loopback::kName);
  size_t ended = 0;
  std::barrier kind_ended(3, [&]() noexcept {
    EXPECT_THAT(mem_unmap(buffer.fd(), 0, 0), testing::AnyOf(OMN_SUCCESS, OMN_ERR_NOMAPPING));
    after_each(kKinds[ended++]);
  });
  on_threads(3, [&](int index) {
    for (const uint32_t kind : kKinds) {
      for (int round = 0; round < kRounds; ++round) {
        if (index == 0) {
          uint64_t address = 0;
          (void)mem_map(kind, buffer.pages(), &address);
          (void)mem_unmap(buffer.fd(), 0, 0);
          continue;
        }
        apps::Arg handle = buffer.placeholder();
        const int code = incrementer.invoke(REMOTE_SCALARS_MAKEX(loopback::kIncrement, 0, 0, 1, 0),
                                            {&handle, 1});
        increments += code == OMN_SUCCESS;
      }
      kind_ended.arrive_and_wait();
    }
  });
}

// Such a race leaves no record and no mapping behind, and each mapping reached its buffer.
TEST_F(Mappings, CompletionsThatRaceHonestCallsEndUnregistered) {
  const uint32_t records = fd_maps();
  std::atomic<uint32_t> increments = 0;
  race_completions(increments, [&](uint32_t kind) {
    SCOPED_TRACE(kind);
    EXPECT_FALSE(is_registered());
    EXPECT_EQ(fd_maps(), records);
    EXPECT_TRUE(leaves_no_mapping_of(buffer));
  });
  // A call may fail after its increment, when giving the registration back meets the other thread.
  EXPECT_NE(increments.load(), 0u);
  EXPECT_GE(buffer.as<uint8_t>()[0], increments.load());
}

TEST_F(Mappings, AFailedCompletionKeepsNoReference) {
  const auto completer = offer_completer();
  for (const int answer : {OMN_SUCCESS, OMN_ERR_BADFD}) {
    completer->intercept = [answer] { return answer; };
    {
      const HeldCall call(pd(), module, 1, buffer.placeholder());
      EXPECT_EQ(map(), 0u);
      EXPECT_EQ(get(), answer ? answer : OMN_ERR_BADPARM);
    }
    EXPECT_FALSE(is_registered());
  }
}

TEST_F(Mappings, ThePutThatEndsAPlaceholderTakesItsMappingAlong) {
  const HeldCall call(pd(), module, 1, buffer.placeholder());
  const uint32_t address = map();
  ASSERT_EQ(get(), OMN_SUCCESS);
  ASSERT_EQ(unmap(address), OMN_SUCCESS);
  expect_shared_both_ways(address);
  ASSERT_EQ(put(), OMN_SUCCESS);
  EXPECT_EQ(unmap(address), OMN_ERR_NOMAPPING);
  expect_shared_both_ways(map());
}

// Before, a registration at an offset, and a placeholder that its completion gave only its first
// page, told the whole length, which a module then read past the mapping.
TEST_F(Mappings, ADescriptorTellsOnlyWhatItsPagesHoldPastItsOffset) {
  uint64_t none = 0;
  ASSERT_EQ(mem_map(RAVIX_MAP_FD_DELAYED, buffer.pages(), &none, kPage), OMN_SUCCESS);
  uint32_t length = 0;
  EXPECT_EQ(module.call(mapper::kLength, buffer.fd(), &length), OMN_SUCCESS);
  EXPECT_EQ(length, kSize - kPage);
  EXPECT_EQ(map(0, kSize - kPage + 1), 0u);
  const uint32_t address = map(0, kSize - kPage);
  ZAL_mem_req record{.type = ZAL_MEM_REQ_FD_INFO};
  record.fd_info.fd = buffer.fd();
  ASSERT_EQ(request(record), OMN_SUCCESS);
  EXPECT_EQ(record.fd_info.length, kSize - kPage);
  EXPECT_EQ(record.fd_info.address, address);
  EXPECT_EQ(unmap(address), OMN_SUCCESS);
  EXPECT_EQ(mem_unmap(buffer.fd(), 0, 0), OMN_SUCCESS);
  EXPECT_EQ(mem_map(RAVIX_MAP_FD_DELAYED, buffer.pages(), &none, kSize + 1), OMN_ERR_BADSIZE);

  const auto completer = offer_completer();
  int completion = OMN_SUCCESS;
  completer->intercept = [&]() -> std::optional<int> {
    completion = mem_map(RAVIX_MAP_FD_DELAYED, {buffer.pages().addr, kPage}, &none);
    return OMN_SUCCESS;
  };
  {
    const HeldCall call(pd(), module, 1, buffer.placeholder());
    EXPECT_EQ(map(), 0u);
    EXPECT_EQ(completion, OMN_ERR_BADSIZE);
    uint64_t physical = 0;
    EXPECT_EQ(get(nullptr, &physical), OMN_ERR_BADPARM);
  }
  EXPECT_FALSE(is_registered());
}

// A module that only asks about a call's placeholder, or fails to map more of it than the buffer
// holds, leaves no registration behind once the call ends, round after round.
TEST_F(Mappings, APlaceholderThatNobodyMapsLeavesNothingAfterItsCall) {
  const uint32_t records = fd_maps();
  for (const bool asks : {true, false}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << (asks ? "asks" : "maps too much") << ", round " << round);
      buffer = pd().allocate(kSize);
      {
        const HeldCall call(pd(), module, 1, buffer.placeholder());
        if (asks) {
          ZAL_mem_req record{.type = ZAL_MEM_REQ_FD_INFO};
          record.fd_info.fd = buffer.fd();
          EXPECT_EQ(request(record), OMN_SUCCESS);
          EXPECT_EQ(record.fd_info.address, 0u);
        } else {
          EXPECT_EQ(map(0, kSize + 1), 0u);
        }
      }
      EXPECT_FALSE(is_registered());
    }
    EXPECT_EQ(fd_maps(), records);
  }
}

TEST_F(Mappings, MemoryRequestsPlaceABufferInReservedAddresses) {
  const apps::Mapping mapping(buffer, RAVIX_MAP_FD_NOMAP);
  ZAL_mem_req record{.type = ZAL_MEM_REQ_MAP_ANON};
  record.map_anon = {.length = 2 * kSize};
  ASSERT_EQ(request(record), OMN_SUCCESS);
  const uint64_t reserved = record.map_anon.mapped;
  const uint64_t place = reserved + kPage;

  record = {.type = ZAL_MEM_REQ_MAP_FD};
  record.map_fd = {.address = place, .length = kSize, .prot = kReadWrite, .fd = buffer.fd()};
  ASSERT_EQ(request(record), OMN_SUCCESS);
  EXPECT_EQ(record.map_fd.mapped, place);
  expect_shared_both_ways(place);

  record = {.type = ZAL_MEM_REQ_FD_INFO};
  record.fd_info = {.fd = 0};
  EXPECT_EQ(request(record), OMN_ERR_BADFD);
  record.fd_info = {.fd = buffer.fd()};
  ASSERT_EQ(request(record), OMN_SUCCESS);
  const ZAL_mem_req_fd_info info = record.fd_info;
  EXPECT_EQ(std::tuple(info.physical, info.stream_id, info.address, info.flags, info.length),
            std::tuple(iova_physical(buffer.pages().addr), iova_stream_id(buffer.pages().addr),
                       place, RAVIX_MAP_FD_NOMAP, kSize));

  record = {.type = ZAL_MEM_REQ_UNMAP_FD};
  record.unmap = {place, kSize};
  EXPECT_EQ(request(record), OMN_SUCCESS);
  EXPECT_FALSE(is_mapped_at(place));
  record.type = ZAL_MEM_REQ_UNMAP_ANON;
  record.unmap = {reserved, 2 * kSize};
  EXPECT_EQ(request(record), OMN_SUCCESS);
  EXPECT_EQ(request(record), OMN_ERR_KAVO_MUNMAP);
}

TEST_F(Mappings, AModuleBorrowsABufferAndGivesItBack) {
  const uint64_t lent = pd().lent_bytes();
  int32_t fd = 0;
  uint64_t address = 0;
  for (const uint32_t flags : {ZAL_APPS_MEM_UNMAPPED, ZAL_APPS_MEM_MAPPED}) {
    ASSERT_EQ(module.call(mapper::kBorrow, kSize, flags, &fd, &address), OMN_SUCCESS);
    EXPECT_EQ(pd().lent_bytes(), lent + kSize);
    ASSERT_EQ(address != 0, flags == ZAL_APPS_MEM_MAPPED);
    if (uint32_t word = 1; address != 0) {
      EXPECT_EQ(module.call(mapper::kExchange, address + kSize - 4, 1, &word), OMN_SUCCESS);
      EXPECT_EQ(word, 0u);
    }
    EXPECT_EQ(module.call(mapper::kGiveBack, fd), OMN_SUCCESS);
    EXPECT_EQ(pd().lent_bytes(), lent);
    EXPECT_EQ(module.call(mapper::kGiveBack, fd), OMN_ERR_NOMAPPING);
  }
  EXPECT_EQ(module.call(mapper::kBorrow, kSize, 2, &fd, &address), OMN_ERR_UNSUPPORTED);
  EXPECT_EQ(module.call(mapper::kBorrow, 0, 0, &fd, &address), OMN_ERR_BADPARM);
}

TEST_F(Mappings, MapEventsNameTheirInvocationAndNeedOne) {
  open({.mode = kModeDebugPackets});
  apps::Mapping mapping(buffer, RAVIX_MAP_FD_NOMAP);
  EXPECT_EQ(module.call(mapper::kMapFromOwnThread, buffer.fd()), OMN_ERR_MAPFAILED);
  EXPECT_EQ(unmap(map()), OMN_SUCCESS);
  EXPECT_EQ(mapping.unmap(), OMN_SUCCESS) << "the refused map left a user";

  // (type, handle, method, flags)
  using Event = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
  std::vector<Event> events;
  for (const root::DebugPacket& packet : pd().journal().all<root::DebugPacket>()) {
    MapEvent event{};
    if (packet.type != 7 && packet.type != 8) continue;
    ASSERT_EQ(packet.bytes.size(), sizeof(event));
    std::memcpy(&event, packet.bytes.data(), sizeof(event));
    if (event.fd == buffer.fd())
      events.emplace_back(packet.type, event.handle, REMOTE_SCALARS_METHOD(event.sc), event.flags);
  }
  EXPECT_THAT(events, ElementsAre(Event{7, 1, 10, 0x10}, Event{7, module.id(), 1, 0},
                                  Event{8, 1, 11, 0x10}));
}

TEST_F(Mappings, AWriteToAPageMadeReadOnlyFaults) {
  const apps::Mapping mapping(buffer, RAVIX_MAP_FD);
  const uint32_t address = mapping.address();
  EXPECT_EQ(module.call(mapper::kProtect, kPage, 1, ZAL_PROT_READ), OMN_ERR_FAILED);
  ASSERT_EQ(module.call(mapper::kProtect, address + 8, 1, ZAL_PROT_READ), OMN_SUCCESS);
  expect_shared_both_ways(address, kPage);

  uint32_t word = 0;
  ASSERT_NE(module.call(mapper::kExchange, address, 1, &word), OMN_SUCCESS);
  ASSERT_THAT(crash_report(), testing::HasSubstr("due to TLBMISS RW occurrence"));
  EXPECT_EQ(pd().journal().all<root::CrashSummary>().at(0).record.bad_address, address);
  EXPECT_EQ(buffer.as<uint32_t>()[0], 0u);
}

// A real module that reads, from a real queue, the packets that the application writes about the
// buffer.
class Packets : public Mappings {
 protected:
  void SetUp() override {
    open({.library_path = {RAVIX_TEST_MODULES}});
    reader = pd().open(queues::kName);
    queue.emplace(pd().create_queue({1024, 1024, 0}));
    ASSERT_EQ(reader.call(queues::kImport, queue->id(), false), OMN_SUCCESS);
  }
  void TearDown() override { (void)reader.call(queues::kClose); }

  // The module's answer to the packet, and the address of the buffer's first byte that it got.
  int deliver(uint32_t flags, uint32_t* address = nullptr) {
    const dspqueue_buffer sent = apps::reference_to(buffer, flags);
    EXPECT_EQ(queue->write({.buffers = {&sent, 1}}), OMN_SUCCESS);
    std::array<dspqueue_buffer, 1> got{};
    queues::Summary found{};
    const int code = reader.call(queues::kRead, queues::kNoBlock, got, {}, &found);
    if (address) *address = static_cast<uint32_t>(got[0].ptr);
    return code;
  }

  // The module writes a packet about the buffer, which the application reads.
  int module_writes(uint32_t flags) {
    const dspqueue_buffer sent = apps::reference_to(buffer, flags);
    const int code = reader.call(queues::kWrite, queues::kNoBlock, 0, {&sent, 1}, {});
    apps::Packet packet;
    if (code == OMN_SUCCESS) {
      EXPECT_EQ(queue->read(packet, kPatience), OMN_SUCCESS);
    }
    return code;
  }
  int module_returns() { return module_writes(DSPQUEUE_BUFFER_FLAG_DEREF); }

  apps::Handle reader;
  std::optional<apps::Queue> queue;
};

// A packet that the PD reads gives back only what a packet that it wrote lent. Before, such a
// packet took the module's reference, the call's, or the one that a REF packet had brought the
// module, so that the unmap request ended the mapping under the module's next store.
TEST_F(Packets, APacketDropsOnlyWhatAPacketTook) {
  const uint32_t records = fd_maps();
  for (const int setting : {0, 1, 2}) {
    SCOPED_TRACE(setting);
    std::optional<apps::Mapping> mapping(std::in_place, buffer,
                                         setting == 1 ? RAVIX_MAP_FD_DELAYED : RAVIX_MAP_FD);
    std::optional<HeldCall> call;
    if (setting == 1) call.emplace(pd(), module, 1, buffer.handle());
    uint32_t address = 0;
    if (setting == 2)
      ASSERT_EQ(deliver(DSPQUEUE_BUFFER_FLAG_REF, &address), OMN_SUCCESS);
    else
      address = map();
    ASSERT_NE(address, 0u);
    EXPECT_EQ(deliver(DSPQUEUE_BUFFER_FLAG_DEREF), OMN_ERR_EXITING);
    EXPECT_TRUE(logs("Attempting to remove last reference to buffer"));
    EXPECT_EQ(mapping->unmap(), OMN_ERR_MAPINUSE);
    expect_shared_both_ways(address);

    call.reset();
    EXPECT_EQ(setting == 2 ? module_returns() : unmap(address), OMN_SUCCESS);
    EXPECT_EQ(mapping->unmap(), OMN_SUCCESS);
    EXPECT_FALSE(is_mapped_at(address));
    EXPECT_EQ(fd_maps(), records);
  }

  // What the module lends, the application gives back once.
  apps::Mapping mapping(buffer, RAVIX_MAP_FD);
  ASSERT_EQ(module_writes(DSPQUEUE_BUFFER_FLAG_REF), OMN_SUCCESS);
  EXPECT_EQ(mapping.unmap(), OMN_ERR_MAPINUSE);
  EXPECT_EQ(deliver(DSPQUEUE_BUFFER_FLAG_DEREF), OMN_SUCCESS);
  EXPECT_EQ(deliver(DSPQUEUE_BUFFER_FLAG_DEREF), OMN_ERR_EXITING);
  EXPECT_EQ(mapping.unmap(), OMN_SUCCESS);
}

// A placeholder that a module has mapped and a packet or a queue refers to, whose module lets the
// mapping go or whose application asks for it back. Before, either took the mapping away while the
// reference remained, which could then never be dropped, and left the record behind.
TEST_F(Packets, APlaceholdersMappingStaysForItsReferences) {
  const uint32_t records = fd_maps();
  const auto reference = [&](int operation) {
    uint32_t address = 0;
    uint32_t length = 0;
    return module.call(mapper::kBufferRef, buffer.fd(), operation, &address, &length);
  };
  for (const int holder : {0, 1, 2}) {
    for (const bool by_module : {true, false}) {
      SCOPED_TRACE(testing::Message() << "holder " << holder << ", by the module " << by_module);
      {
        const HeldCall call(pd(), module, 1, buffer.placeholder());
        const uint32_t address = map();
        ASSERT_NE(address, 0u);
        uint32_t referred = 0;
        if (holder == 0)
          ASSERT_EQ(deliver(DSPQUEUE_BUFFER_FLAG_REF, &referred), OMN_SUCCESS);
        else
          ASSERT_EQ(reference(holder), OMN_SUCCESS);
        if (by_module)
          ASSERT_EQ(unmap(address), OMN_SUCCESS);
        else
          EXPECT_EQ(mem_unmap(buffer.fd(), 0, 0), OMN_ERR_MAPINUSE);
        EXPECT_TRUE(is_mapped_at(address));
        expect_shared_both_ways(address, kSize - kPage);
        if (holder == 0) {
          EXPECT_EQ(referred, address);
        }

        if (!by_module) {
          ASSERT_EQ(unmap(address), OMN_SUCCESS);
        }
        EXPECT_EQ(holder == 0 ? module_returns() : reference(-holder), OMN_SUCCESS);
        EXPECT_FALSE(is_mapped_at(address));
      }
      EXPECT_FALSE(is_registered());
      EXPECT_EQ(fd_maps(), records);
      EXPECT_TRUE(leaves_no_mapping_of(buffer));
    }
  }
}

// A packet that the module writes and the PD refuses gives nothing back: the module still holds
// what it meant to return. The application withdraws the other buffer that the packet names just
// before the module writes it.
TEST_F(Packets, ARefusedPacketKeepsThePlaceholdersMappingForItsReference) {
  const uint32_t records = fd_maps();
  const apps::Buffer withdrawn = pd().allocate(kPage);
  {
    const HeldCall call(pd(), module, 1, buffer.placeholder());
    const uint32_t address = map();
    ASSERT_NE(address, 0u);
    ASSERT_EQ(deliver(DSPQUEUE_BUFFER_FLAG_REF), OMN_SUCCESS);
    ASSERT_EQ(unmap(address), OMN_SUCCESS);
    ASSERT_TRUE(is_mapped_at(address));

    ASSERT_EQ(apps::Mapping(withdrawn, RAVIX_MAP_FD).unmap(), OMN_SUCCESS);
    const std::array sent{apps::reference_to(buffer, DSPQUEUE_BUFFER_FLAG_DEREF),
                          apps::reference_to(withdrawn)};
    EXPECT_EQ(reader.call(queues::kWrite, queues::kNoBlock, 0, sent, {}), OMN_ERR_NOMAPPING);
    // The next buffer that the PD maps does not take its place.
    const apps::Buffer next = pd().allocate(kSize);
    const apps::Mapping next_mapping(next, RAVIX_MAP_FD);
    EXPECT_NE(next_mapping.address(), address);
    const bool kept = is_mapped_at(address);
    EXPECT_TRUE(kept);
    if (kept) expect_shared_both_ways(address);
    EXPECT_EQ(module_returns(), OMN_SUCCESS);
    EXPECT_FALSE(is_mapped_at(address));
  }
  EXPECT_FALSE(is_registered());
  EXPECT_EQ(fd_maps(), records);
}

// An answer that the application's service holds back until it is given, at the latest when this
// object ends. The service may outlive it.
class HeldBackAnswer {
 public:
  HeldBackAnswer() = default;
  ~HeldBackAnswer() { give(); }
  HeldBackAnswer(const HeldBackAnswer&) = delete;
  HeldBackAnswer& operator=(const HeldBackAnswer&) = delete;

  std::function<void()> waiter() const {
    return [shared = shared_] {
      shared->asked = true;
      shared->given.wait();
    };
  }
  bool asked() const { return shared_->asked; }
  void give() const {
    std::call_once(shared_->once, [this] { shared_->promise.set_value(); });
  }

 private:
  struct Shared {
    std::promise<void> promise;
    std::shared_future<void> given = promise.get_future().share();
    std::once_flag once;
    std::atomic<bool> asked = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// While the application is slow to take back a placeholder that a packet gave back, whether the
// module wrote it or read it, the queue that carried the packet serves its other readers.
TEST_F(Packets, AQueueServesOthersWhileAPlaceholderGoesBack) {
  const auto completer = offer_completer();
  for (const bool module_gives_back : {true, false}) {
    SCOPED_TRACE(module_gives_back ? "the module gives it back" : "the application gives it back");
    const HeldBackAnswer answer;
    completer->on_return = answer.waiter();
    const int returns = completer->returns;
    const HeldCall call(pd(), module, 1, buffer.placeholder());
    const uint32_t address = map();
    ASSERT_NE(address, 0u);
    if (module_gives_back)
      ASSERT_EQ(deliver(DSPQUEUE_BUFFER_FLAG_REF), OMN_SUCCESS);
    else
      ASSERT_EQ(module_writes(DSPQUEUE_BUFFER_FLAG_REF), OMN_SUCCESS);
    ASSERT_EQ(unmap(address), OMN_SUCCESS);

    auto returned = std::async(std::launch::async, [&] {
      return module_gives_back ? module_returns() : deliver(DSPQUEUE_BUFFER_FLAG_DEREF);
    });
    const bool was_asked = eventually([&] { return answer.asked(); });
    auto other = std::async(std::launch::async, [&] {
      std::array<dspqueue_buffer, 1> got{};
      queues::Summary found{};
      return reader.call(queues::kRead, queues::kNoBlock, got, {}, &found);
    });
    const bool served = other.wait_for(kPatience) == std::future_status::ready;
    answer.give();
    EXPECT_TRUE(was_asked);
    EXPECT_TRUE(served);
    EXPECT_EQ(returned.get(), OMN_SUCCESS);
    EXPECT_NE(other.get(), OMN_SUCCESS) << "nothing was there to read";
    EXPECT_EQ(completer->returns, returns + 1);
  }
}

// Before, 3,000 rounds left 3,000 records, and calls grew slower with them.
TEST_F(Packets, RoundsOfReferencesToPlaceholdersLeaveNothing) {
  const uint32_t records = fd_maps();
  for (int round = 0; round < 3000; ++round) {
    buffer = pd().allocate(kSize);
    {
      const HeldCall call(pd(), module, 1, buffer.placeholder());
      const uint32_t address = map();
      ASSERT_EQ(deliver(DSPQUEUE_BUFFER_FLAG_REF), OMN_SUCCESS);
      ASSERT_EQ(unmap(address), OMN_SUCCESS);
      ASSERT_EQ(module_returns(), OMN_SUCCESS);
    }
    ASSERT_TRUE(leaves_no_mapping_of(buffer)) << "round " << round;
  }
  EXPECT_EQ(fd_maps(), records);
}

// Map requests and their unmap requests, and calls that hold a placeholder for a module's mapping,
// a get and a packet's reference, all on one descriptor beside two honest callers that pass it as a
// placeholder.
TEST_F(Packets, ARaceOfEveryHolderBesideHonestCallsEndsUnregistered) {
  constexpr int kRounds = 100;
  const uint32_t records = fd_maps();
  const apps::Handle incrementer = pd().open(loopback::kName);
  std::atomic<uint32_t> increments = 0;
  on_threads(4, [&](int index) {
    for (int round = 0; round < kRounds; ++round) {
      if (index == 0) {
        uint64_t address = 0;
        (void)mem_map(RAVIX_MAP_FD_DELAYED, buffer.pages(), &address);
        (void)mem_unmap(buffer.fd(), 0, 0);
      } else if (index == 1) {
        const HeldCall call(pd(), module, 1, buffer.placeholder());
        const uint32_t address = map();
        const bool gotten = get() == OMN_SUCCESS;
        if (address != 0 && deliver(DSPQUEUE_BUFFER_FLAG_REF) == OMN_SUCCESS) {
          EXPECT_EQ(module_returns(), OMN_SUCCESS);
        }
        if (gotten) (void)put();
        if (address != 0) (void)unmap(address);
      } else {
        apps::Arg handle = buffer.placeholder();
        const int code = incrementer.invoke(REMOTE_SCALARS_MAKEX(loopback::kIncrement, 0, 0, 1, 0),
                                            {&handle, 1});
        increments += code == OMN_SUCCESS;
      }
    }
  });
  (void)mem_unmap(buffer.fd(), 0, 0);
  EXPECT_FALSE(is_registered());
  EXPECT_EQ(fd_maps(), records);
  EXPECT_NE(increments.load(), 0u);
  EXPECT_GE(buffer.as<uint8_t>()[0], increments.load());
}

// A record that calls made and a module maps outlasts the calls. Before, a packet could drop one
// of their references, and the calls' end then freed the record and left its mapping without an
// owner: the module's unmap answered OMN_ERR_NOMAPPING, and the PD's mappings grew with each round.
TEST_F(Packets, ARecordGoesAtACallsEndOnlyWithItsMapping) {
  const uint32_t records = fd_maps();
  for (int round = 0; round < 5; ++round) {
    uint32_t address = 0;
    {
      const HeldCall call(pd(), module, 1, buffer.handle());
      const HeldCall other(pd(), module, 1, buffer.handle());
      address = map();
      ASSERT_NE(address, 0u);
      EXPECT_EQ(deliver(DSPQUEUE_BUFFER_FLAG_DEREF), OMN_ERR_EXITING);
    }
    expect_shared_both_ways(address);
    EXPECT_EQ(unmap(address), OMN_SUCCESS);
    EXPECT_FALSE(is_mapped_at(address));
    EXPECT_EQ(fd_maps(), records);
    EXPECT_TRUE(leaves_no_mapping_of(buffer));
  }
}

}  // namespace
}  // namespace ravix::test
