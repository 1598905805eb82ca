// An application whose memory service lies: what it answers must never turn the PD on itself.
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chip/ram.h"
#include "idl/skeleton.h"
#include "interfaces/apps_mem.h"
#include "kavo/memory.h"
#include "modules/heap_probe.h"
#include "modules/loopback.h"
#include "pd_test.h"
#include "transport/channel.h"
#include "wire/iova.h"

namespace ravix::test {
namespace {

using namespace heap_probe;

constexpr uint32_t kPage = KAVO_PAGE_SIZE;
constexpr uint32_t kMiB = 1024 * 1024;
// Needs a section of 2 MiB once the initial region is full.
constexpr uint32_t kBlockSize = 3 * kMiB / 2;

// Stands in for the application's memory service. It lends real memory, but a test can have it
// answer some loans with a device address of its choosing, or not answer at all.
class Lender : public apps::Service {
 public:
  explicit Lender(apps::Pd& pd) : pd_(pd) {}

  int invoke(uint32_t sc, apps::Arg* args) override {
    return idl::dispatch(sc, args, idl::on(apps_mem::kRequestMap64, &Lender::lend, this),
                         idl::on(apps_mem::kRequestUnmap64, &Lender::take_back, this));
  }

  // The next loan is answered with `iova`, and lends nothing.
  void lie_once_with(uint64_t iova) {
    const std::scoped_lock lock(mutex_);
    lie_ = iova;
  }
  // Later loans get no answer for as long as the PD runs.
  void hold_answers() {
    const std::scoped_lock lock(mutex_);
    holding_ = true;
  }

  // The lies that the PD has given back.
  int returned_lies() {
    const std::scoped_lock lock(mutex_);
    return returned_lies_;
  }
  // How many of the returns that the PD asked for named the page of `iova`, by any stream id.
  int asked_back(uint64_t iova) {
    const std::scoped_lock lock(mutex_);
    const auto found = asked_.find(page_of(iova));
    return found == asked_.end() ? 0 : found->second;
  }
  bool was_asked_while_holding() {
    const std::scoped_lock lock(mutex_);
    return asked_while_holding_;
  }
  // The device addresses of the honest loans that the PD holds.
  std::vector<uint64_t> held() {
    const std::scoped_lock lock(mutex_);
    std::vector<uint64_t> names;
    for (const auto& [name, loan] : loans_) names.push_back(name);
    return names;
  }

 private:
  int lend(int32_t, uint32_t, uint32_t flags, uint64_t, int64_t length, uint64_t* ours,
           uint64_t* theirs) {
    std::unique_lock lock(mutex_);
    if (holding_) {
      asked_while_holding_ = true;
      lock.unlock();
      EXPECT_TRUE(eventually([&] { return !pd_.running(); }));
      return OMN_ERR_EXITING;
    }
    if (!(flags & RAVIX_MAP_ADD_PAGES)) return OMN_ERR_UNSUPPORTED;
    if (const auto lie = std::exchange(lie_, std::nullopt)) {
      *theirs = *lie;
      ++lies_[*lie];
      return OMN_SUCCESS;
    }
    apps::Buffer loan = pd_.allocate(length);
    *ours = reinterpret_cast<uintptr_t>(loan.data());
    *theirs = loan.pages().addr;
    loans_.emplace(*theirs, std::move(loan));
    return OMN_SUCCESS;
  }

  // Whatever is asked for goes back. Under a name that a lie shares with an honest loan, the
  // honest loan goes, since the lie lent nothing: its pages leave the PD with it.
  int take_back(uint64_t iova, int64_t) {
    std::optional<apps::Buffer> taken;
    const std::scoped_lock lock(mutex_);
    ++asked_[page_of(iova)];
    if (auto loan = loans_.extract(iova)) {
      taken = std::move(loan.mapped());
      return OMN_SUCCESS;
    }
    if (const auto lie = lies_.find(iova); lie != lies_.end()) {
      if (--lie->second == 0) lies_.erase(lie);
      ++returned_lies_;
      return OMN_SUCCESS;
    }
    return OMN_ERR_NOMAPPING;
  }

  static uint64_t page_of(uint64_t iova) { return iova_physical(iova) & ~uint64_t{kPage - 1}; }

  apps::Pd& pd_;
  std::mutex mutex_;  // guards what follows
  std::optional<uint64_t> lie_;
  bool holding_ = false;
  bool asked_while_holding_ = false;
  std::map<uint64_t, int> lies_;  // told and not given back, by their address
  int returned_lies_ = 0;
  std::map<uint64_t, int> asked_;  // returns asked for, by physical page
  std::map<uint64_t, apps::Buffer> loans_;
};

class LyingLender : public PdTest {
 protected:
  struct Block {
    uint32_t address;
    uint32_t size;
  };

  // Opens the modules, and from here on the PD borrows from a Lender of its own.
  void begin() {
    module_ = pd().open(kName);
    loopback_ = pd().open(loopback::kName);
    lender_ = std::make_shared<Lender>(pd());
    pd().services().offer(apps_mem::kName, lender_);
  }

  // Its address is 0 if the heap had no memory.
  Block allocate(uint32_t size) {
    Block block{0, size};
    EXPECT_EQ(module_.call(kAllocate, kUser, 0, size, &block.address), 0);
    return block;
  }
  // Fails if the block's first or last byte changed.
  void release(const Block& block) {
    ASSERT_NE(block.address, 0u);
    EXPECT_EQ(module_.call(kFree, kUser, block.address, block.size), 0);
  }

  // From here on, whatever is allocated needs a section.
  void fill_initial_region() {
    ZAL_mem_stats stats{};
    ASSERT_EQ(module_.call(kStats, &stats), 0);
    ASSERT_NE(allocate(stats.bytes_free).address, 0u);
  }

  // Sections and loader pages go back from the collectors, in a while.
  bool all_given_back() {
    const auto done = [&] { return lender_->held().empty(); };
    return eventually([&] { return !pd().running() || done(); }) && done();
  }

  uint64_t device_address_of(uint32_t address) {
    uint64_t iova = 0;
    EXPECT_EQ(loopback_.call(loopback::kTranslate, address, &iova), 0);
    return iova;
  }

  void expect_section_refused_on(uint64_t lie, uint64_t held, uint64_t held_size, int asked_back);

  apps::Handle module_;
  apps::Handle loopback_;
  std::shared_ptr<Lender> lender_;
};

// With a stream id, and without one.
class PoolPages : public LyingLender, public testing::WithParamInterface<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(Lent, PoolPages, testing::Values(0, 3),
                         [](const auto& each) { return "StreamId" + std::to_string(each.param); });

TEST_P(PoolPages, OnThePdsOwnHeapAreRefused) {
  begin();
  const Block block = allocate(4 * kPage);
  const uint64_t page = iova_physical(device_address_of(block.address)) & ~uint64_t{kPage - 1};
  ASSERT_NE(page, 0u);

  lender_->lie_once_with(make_iova(page, GetParam()));
  uint32_t address = 0;
  EXPECT_EQ(module_.call(kMapPages, 10, &address), OMN_ERR_MAPFAILED);
  EXPECT_EQ(lender_->returned_lies(), 1);
  release(block);

  // The pool still grows from honest loans, and gives them back.
  ASSERT_EQ(module_.call(kMapPages, 10, &address), 0);
  EXPECT_NE(iova_physical(device_address_of(address)), page);
  EXPECT_EQ(module_.call(kUnmapPages, address, 10), 0);
  EXPECT_TRUE(all_given_back());
}

// The next section is lent on `lie`, which overlaps `held_size` bytes that the PD holds: the growth
// fails as if nothing were lent, and the next one gets other pages. The lie is asked back
// `asked_back` times, and the held pages are not.
void LyingLender::expect_section_refused_on(uint64_t lie, uint64_t held, uint64_t held_size,
                                            int asked_back) {
  lender_->lie_once_with(lie);
  EXPECT_EQ(allocate(kBlockSize).address, 0u);
  EXPECT_EQ(lender_->returned_lies(), asked_back);
  EXPECT_EQ(lender_->asked_back(held), 0);

  const Block block = allocate(kBlockSize);
  ASSERT_NE(block.address, 0u);
  // Below `held`, the offset wraps.
  const uint64_t offset = iova_physical(device_address_of(block.address)) - iova_physical(held);
  EXPECT_GE(offset, held_size);
  release(block);
}

// Where the lie starts, from the held section's start, and whether it is asked back. The
// application knows each loan by the address that it answered, so a refused loan that starts on a
// held one's pages goes by the held one's name.
struct Lie {
  const char* name;
  int64_t offset;
  int asked_back;

  friend void PrintTo(const Lie& lie, std::ostream* out) { *out << lie.name; }
};

class HeldSection : public LyingLender, public testing::WithParamInterface<Lie> {};
INSTANTIATE_TEST_SUITE_P(Lent, HeldSection,
                         testing::Values(Lie{"AtItsStart", 0, 0}, Lie{"InsideIt", kPage, 1},
                                         Lie{"BelowIt", -int64_t{kPage}, 1}),
                         [](const auto& each) { return std::string(each.param.name); });

TEST_P(HeldSection, ALoanOverItIsRefusedWithoutAskingItBack) {
  begin();
  fill_initial_region();
  const Block first = allocate(kBlockSize);
  ASSERT_NE(first.address, 0u);
  ASSERT_EQ(lender_->held().size(), 1u);
  const uint64_t held = lender_->held().front();
  expect_section_refused_on(held + GetParam().offset, held, 2 * kMiB, GetParam().asked_back);
  release(first);
  EXPECT_TRUE(all_given_back());
  EXPECT_EQ(lender_->asked_back(held), 1);
}

TEST_F(LyingLender, AHeapLoanOnTheLoadersPoolIsRefused) {
  begin();
  uint32_t address = 0;
  ASSERT_EQ(module_.call(kMapPages, 3 * kPage, &address), 0);
  ASSERT_EQ(lender_->held().size(), 1u);
  const uint64_t held = lender_->held().front();
  fill_initial_region();
  // The same pages under another stream id.
  expect_section_refused_on(make_iova(iova_physical(held), 9), held, 3 * kPage, 0);
  EXPECT_EQ(module_.call(kUnmapPages, address, 3 * kPage), 0);
  EXPECT_TRUE(all_given_back());
  EXPECT_EQ(lender_->asked_back(held), 1);
}

// The channel's mailboxes lie in the application's memory, though the PD has no mapping of them.
TEST_F(LyingLender, ALoanOfTheChannelsPagesIsRefusedAndTheChannelKeepsWorking) {
  begin();
  const uint64_t channel = make_iova(transport::kChannelExtent.address, transport::kStreamId);
  lender_->lie_once_with(channel);
  uint32_t address = 0;
  EXPECT_EQ(module_.call(kMapPages, 10, &address), OMN_ERR_MAPFAILED);
  fill_initial_region();
  lender_->lie_once_with(channel);
  EXPECT_EQ(allocate(kBlockSize).address, 0u);
  EXPECT_EQ(lender_->returned_lies(), 2);

  // Calls from threads of their own, each with a mailbox, and on honest loans again.
  on_threads(8, [&](int) {
    const Block block = allocate(kBlockSize);
    release(block);
    uint32_t mapped = 0;
    ASSERT_EQ(module_.call(kMapPages, 10, &mapped), 0);
    EXPECT_EQ(module_.call(kUnmapPages, mapped, 10), 0);
  });
  EXPECT_TRUE(all_given_back());
}

// Pages that are not all the application's to lend: the loader's pool and a heap section refuse
// them, whichever comes first, and honest loans still come and go.
struct ForeignPages {
  const char* name;
  uint64_t iova;

  friend void PrintTo(const ForeignPages& pages, std::ostream* out) { *out << pages.name; }
};

class NotLendable : public LyingLender, public testing::WithParamInterface<ForeignPages> {};
INSTANTIATE_TEST_SUITE_P(
    Lent, NotLendable,
    testing::Values(
        ForeignPages{"TheChannelsLastPage", make_iova(transport::kChannelExtent.address +
                                                          transport::kChannelExtent.size - kPage,
                                                      transport::kStreamId)},
        ForeignPages{"TheDspsLastPage", chip::kAppsMemory.address - kPage},
        ForeignPages{"TheTopOfTheRange",
                     chip::kAppsMemory.address + chip::kAppsMemory.size - kPage},
        ForeignPages{"BeyondTheTop", make_iova(uint64_t{1} << 32, 3)},
        ForeignPages{"WrappingAround", iova_physical(~uint64_t{0}) & ~uint64_t{kPage - 1}}),
    [](const auto& each) { return std::string(each.param.name); });

TEST_P(NotLendable, ALoanOfThemIsRefused) {
  begin();
  const uint64_t lie = GetParam().iova;
  lender_->lie_once_with(lie);
  uint32_t address = 0;
  EXPECT_EQ(module_.call(kMapPages, 3 * kPage, &address), OMN_ERR_MAPFAILED);
  fill_initial_region();
  lender_->lie_once_with(lie);
  EXPECT_EQ(allocate(kBlockSize).address, 0u);
  EXPECT_EQ(lender_->returned_lies(), 2);

  const Block block = allocate(kBlockSize);
  release(block);
  ASSERT_EQ(module_.call(kMapPages, 3 * kPage, &address), 0);
  EXPECT_EQ(module_.call(kUnmapPages, address, 3 * kPage), 0);
  EXPECT_TRUE(all_given_back());
}

// A buffer that the PD keeps mapped for the application's calls is shared with it: lent again for
// the loader's pool or a heap section, it is refused, and it stays shared.
TEST_F(LyingLender, ALoanOfABufferThatTheCallsShareIsRefused) {
  begin();
  apps::Buffer shared = pd().allocate(4 * kPage);
  const std::span<uint32_t> words = shared.as<uint32_t>();
  words[0] = 0x5eed0001;
  uint32_t copied = 0;
  ASSERT_EQ(loopback_.call(loopback::kCopy, {{shared.data(), sizeof(copied)}}, {copied}), 0);
  ASSERT_EQ(copied, 0x5eed0001u);

  lender_->lie_once_with(shared.pages().addr);
  uint32_t address = 0;
  EXPECT_EQ(module_.call(kMapPages, 3 * kPage, &address), OMN_ERR_MAPFAILED);
  fill_initial_region();
  lender_->lie_once_with(shared.pages().addr + kPage);
  EXPECT_EQ(allocate(kBlockSize).address, 0u);
  EXPECT_EQ(lender_->returned_lies(), 2);

  // What the application writes there still reaches the calls, and what the PD writes there still
  // reaches the application.
  words[0] = 0x5eed0002;
  ASSERT_EQ(loopback_.call(loopback::kCopy, {{shared.data(), sizeof(copied)}}, {copied}), 0);
  EXPECT_EQ(copied, 0x5eed0002u);
  const uint32_t answer = 0x5eed0003;
  ASSERT_EQ(loopback_.call(loopback::kCopy, {{&answer, sizeof(answer)}},
                           {{&words[kPage / sizeof(uint32_t)], sizeof(answer)}}),
            0);
  EXPECT_EQ(words[kPage / sizeof(uint32_t)], answer);
  EXPECT_TRUE(all_given_back());
}

TEST_F(LyingLender, AnAnswerThatNeverComesStillLetsThePdExit) {
  begin();
  fill_initial_region();
  lender_->hold_answers();
  std::future<uint32_t> allocated = std::async(std::launch::async, [&] {
    uint32_t address = 0;
    module_.call(kAllocate, kUser, 0, kBlockSize, &address);
    return address;
  });
  ASSERT_TRUE(eventually([&] { return lender_->was_asked_while_holding(); }));
  stop();
  EXPECT_EQ(allocated.get(), 0u);
}

}  // namespace
}  // namespace ravix::test
