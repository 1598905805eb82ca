// How the thread-queue driver places a call's buffers, and the calls that it refuses. No
// application can be timed to write its staging memory while the driver reads it, so a stand-in for
// the driver's mappings does that when it is asked for an address.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "kavo/memory.h"
#include "omn_errors.h"
#include "thread_queue_driver.h"
#include "wire/handles.h"

namespace ravix::transport {
namespace {

constexpr uint32_t kKernelId = 7;
constexpr uint32_t kCallerPid = 4242;
constexpr uint64_t kPage = KAVO_PAGE_SIZE;
constexpr uint64_t kStaging = chip::kAppsMemory.address + 0x100000;
constexpr uint64_t kBacking = chip::kAppsMemory.address + 0x400000;
constexpr uint64_t kDspPage = chip::kDspMemory.address + 0x200000;
constexpr uint64_t kCallerBase = 0x7f0000000000;

// What the driver reaches by DSP address lies in static storage, which is low.
alignas(kPage) std::array<std::byte, 0x10000> staging_memory;
alignas(kPage) std::array<std::byte, kPage> buffer_memory;
alignas(kPage) std::array<std::byte, 0x4000> message_buffer;
MessageRecord record;

// Maps exactly the extents that it was told of; for any other it fails, as an extent that was
// never lent does. Before each answer it lets `asked` act, as an application thread could.
class StandInMapper final : public Mapper {
 public:
  kavo_host::Use use(chip::Extent extent) override {
    if (asked) asked(extent);
    for (const auto& [known, address] : extents) {
      if (known.address == extent.address && known.size == extent.size) return {address, 1};
    }
    return {};
  }
  void end_use(const kavo_host::Use& /*use*/) override {}

  std::vector<std::pair<chip::Extent, uint32_t>> extents;
  std::function<void(chip::Extent)> asked;
};

template <typename... Args>
int invoke(kavo_host::Driver& driver, ThreadQueue method, Args... args) {
  const auto word = [](auto arg) -> uint32_t {
    if constexpr (std::is_pointer_v<decltype(arg)>) {
      return dsp_address(arg);
    } else {
      return static_cast<uint32_t>(arg);
    }
  };
  const std::array<uint32_t, sizeof...(Args)> words{word(args)...};
  return driver.invoke(static_cast<uint32_t>(method), kavo_host::Words(words));
}

// An input buffer, and the length of the mapping that its range claims.
struct Buffer {
  Placement placement;
  uint64_t claimed;
};

constexpr uint32_t align_words(uint32_t offset) { return (offset + 7) & ~7u; }

class ThreadQueueDelivery : public testing::Test {
 protected:
  ThreadQueueDelivery() {
    mapper_.extents = {{{kStaging, staging_memory.size()}, dsp_address(staging_memory.data())},
                       {{kBacking, kPage}, dsp_address(buffer_memory.data())}};
  }

  // Stages a call that the lobby serves, with a range that maps each buffer, and a placement for
  // each and `extra` more.
  void post(const std::vector<Buffer>& buffers, uint32_t extra = 0) {
    const uint32_t sc = REMOTE_SCALARS_MAKE(0, buffers.size(), 0);
    const WorkingCopyLayout layout(sc, 0);
    const uint32_t working_copy = align_words(argument_area_size(sc));
    const uint32_t placements = working_copy + align_words(layout.size);
    staging_memory.fill(std::byte{0});
    auto* const ranges =
        reinterpret_cast<buf_range*>(&staging_memory[working_copy + layout.ranges]);
    placements_ = reinterpret_cast<Placement*>(&staging_memory[placements]);
    for (uint32_t index = 0; index < buffers.size(); ++index) {
      const uint64_t start = kCallerBase + index * 0x100000;
      ranges[index] = {.type = RangeType::Mapped,
                       .start_vaddr = start,
                       .end_vaddr = start + buffers[index].claimed,
                       .map_end = start + buffers[index].claimed,
                       .argument = index,
                       .pgidx = index,
                       .num = 1,
                       .flags = kRangeIsBuffer};
      placements_[index] = buffers[index].placement;
    }

    Mailbox& mailbox = channel_->mailboxes[0];
    mailbox.header = {.is_64bit = 1,
                      .tid = 1,
                      .handle = kProcessGroupHandle,
                      .sc = sc,
                      .page = {kStaging, argument_area_size(sc)}};
    mailbox.manifest = {.staging = {kStaging, staging_memory.size()},
                        .area_size = argument_area_size(sc),
                        .working_copy = working_copy,
                        .working_copy_size = layout.size,
                        .placements = placements,
                        .placement_count = static_cast<uint32_t>(buffers.size()) + extra};
    channel_->mailboxes_used = 1;
    mailbox.stage = Stage::ForLobby;
    channel_->lobby.ring();
  }

  // The start-up thread's look for a message. Once its call has been answered the thread is let go,
  // so that a refusal is not followed by a wait for the next call.
  int get_message(std::function<void(Placement*)> meanwhile = {}) {
    ThreadQueueDriver driver(*channel_, kCallerPid, mapper_);
    mapper_.asked = [&](chip::Extent extent) {
      if (meanwhile && extent.address == kBacking) std::exchange(meanwhile, {})(placements_);
    };
    std::array<char, kProcessNameSize> name{};
    uint32_t migration = 0;
    EXPECT_EQ(
        invoke(driver, ThreadQueue::RegisterProcess, kKernelId, name.data(), 0, 0, 0, &migration),
        OMN_SUCCESS);

    std::thread letting_go([&] {
      Mailbox& mailbox = channel_->mailboxes[0];
      const auto answered = [&] { return mailbox.stage.load() == Stage::Answered; };
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!answered() && std::chrono::steady_clock::now() < deadline)
        mailbox.reply.sleep_unless(answered, deadline);
      invoke(driver, ThreadQueue::WakeThread, kKernelId);
    });
    record = {};
    const int result = invoke(driver, ThreadQueue::GetMessage, kKernelId, &record,
                              message_buffer.data(), message_buffer.size(), 0);
    // This answers a call that the thread still holds.
    EXPECT_EQ(invoke(driver, ThreadQueue::DeregisterThread, kKernelId, kDeregisterFinal),
              OMN_SUCCESS);
    letting_go.join();
    mapper_.asked = {};
    return result;
  }

  [[nodiscard]] const Mailbox& mailbox() const { return channel_->mailboxes[0]; }

  const std::unique_ptr<Channel> channel_ = std::make_unique<Channel>();
  StandInMapper mapper_;
  Placement* placements_ = nullptr;  // in the staging memory
};

TEST_F(ThreadQueueDelivery, PlacesABufferInsideWhatWasMapped) {
  post({{.placement = {{kBacking, kPage}, 0}, .claimed = kPage}});
  ASSERT_EQ(get_message(), OMN_SUCCESS);
  EXPECT_EQ(record.valid, 1u);
  EXPECT_EQ(record.header.pid, kCallerPid);
  remote_arg placed;
  std::memcpy(&placed, message_buffer.data(), sizeof(placed));
  EXPECT_EQ(placed.buf.pv, dsp_address(buffer_memory.data()));
}

// Each call claims more than the page that was mapped for a buffer. The driver refuses it, answers
// the caller, and has no message for the thread: no module sees the call.
TEST_F(ThreadQueueDelivery, RefusesACallThatClaimsMoreThanWasMapped) {
  const Placement page{{kBacking, kPage}, 0};
  struct Case {
    const char* name;
    std::vector<Buffer> buffers;
    uint32_t extra_placements;
    std::function<void(Placement*)> meanwhile;  // runs when the buffers' memory is looked up
    int refusal;
  };
  const Case cases[] = {
      {"the backing grows once mapped",
       {{page, 2 * kPage}},
       0,
       [](Placement* placed) { placed[0].backing.size = 4 * kPage; },
       OMN_ERR_BADADDRESS},
      {"the offset passes the backing's end once mapped",
       {{page, 2 * kPage}},
       0,
       [](Placement* placed) { placed[0].offset = kPage + 1; },
       OMN_ERR_BADADDRESS},
      {"a longer backing from the same start follows",
       {{page, kPage}, {{{kBacking, 4 * kPage}, 0}, 4 * kPage}},
       0,
       {},
       OMN_ERR_MAPFAILED},
      {"a placement for no buffer", {{page, kPage}}, 1, {}, OMN_ERR_BADHEADER},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    post(test.buffers, test.extra_placements);
    EXPECT_EQ(get_message(test.meanwhile), OMN_ERR_EXITING);
    EXPECT_EQ(record.valid, 0u);
    EXPECT_EQ(mailbox().stage.load(), Stage::Answered);
    EXPECT_EQ(mailbox().completion, Completion::Refused);
    EXPECT_EQ(mailbox().result, test.refusal);
  }
}

// The PD's own pages, which the driver could map as well as any. It maps a call's memory only
// where that is the application's.
TEST_F(ThreadQueueDelivery, RefusesACallWhoseMemoryIsThePdsOwn) {
  const chip::Extent dsp_staging{kDspPage, staging_memory.size()};
  const chip::Extent dsp_backing{kDspPage + staging_memory.size(), kPage};
  mapper_.extents.emplace_back(dsp_staging, dsp_address(staging_memory.data()));
  mapper_.extents.emplace_back(dsp_backing, dsp_address(buffer_memory.data()));
  const struct {
    const char* name;
    chip::Extent staging;
    chip::Extent backing;
    int refusal;
  } cases[] = {
      {"the staging memory", dsp_staging, {kBacking, kPage}, OMN_ERR_BADHEADER},
      {"a buffer's backing", {kStaging, staging_memory.size()}, dsp_backing, OMN_ERR_BADADDRESS},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    post({{.placement = {test.backing, 0}, .claimed = kPage}});
    channel_->mailboxes[0].manifest.staging = test.staging;
    EXPECT_EQ(get_message(), OMN_ERR_EXITING);
    EXPECT_EQ(record.valid, 0u);
    EXPECT_EQ(mailbox().completion, Completion::Refused);
    EXPECT_EQ(mailbox().result, test.refusal);
  }
}

// The start-up thread hands a call on to the thread that is made for its caller. The application
// may rewrite the header meanwhile; the driver goes by what it delivered.
TEST_F(ThreadQueueDelivery, AHandedOnCallGoesToTheCallerItWasDeliveredFor) {
  constexpr uint32_t kCallerTid = 1;
  constexpr uint32_t kPartnerKernelId = 8;
  ThreadQueueDriver driver(*channel_, kCallerPid, mapper_);
  std::array<char, kProcessNameSize> name{};
  uint32_t migration = 0;
  ASSERT_EQ(
      invoke(driver, ThreadQueue::RegisterProcess, kKernelId, name.data(), 0, 0, 0, &migration),
      OMN_SUCCESS);
  Mailbox& mailbox = channel_->mailboxes[0];
  mailbox.header = {.pid = 0, .tid = kCallerTid, .handle = kLastFixedHandle + 1};
  channel_->mailboxes_used = 1;
  mailbox.stage = Stage::ForLobby;
  channel_->lobby.ring();

  record = {};
  ASSERT_EQ(invoke(driver, ThreadQueue::GetMessage, kKernelId, &record, message_buffer.data(),
                   message_buffer.size(), 0),
            OMN_SUCCESS);
  EXPECT_EQ(record.header.tid, kCallerTid);
  EXPECT_EQ(record.header.pid, kCallerPid);
  mailbox.header.tid = kCallerTid + 1;
  ASSERT_EQ(invoke(driver, ThreadQueue::Requeue, kKernelId), OMN_SUCCESS);

  std::thread([&] {
    ASSERT_EQ(invoke(driver, ThreadQueue::RegisterThread, kPartnerKernelId, kCallerTid, 0, 0),
              OMN_SUCCESS);
    record = {};
    EXPECT_EQ(invoke(driver, ThreadQueue::GetMessage, kPartnerKernelId, &record,
                     message_buffer.data(), message_buffer.size(), 0),
              OMN_SUCCESS);
    EXPECT_EQ(record.header.tid, kCallerTid);
    EXPECT_EQ(invoke(driver, ThreadQueue::Respond, kPartnerKernelId, 0, 0, 1), OMN_SUCCESS);
    invoke(driver, ThreadQueue::DeregisterThread, kPartnerKernelId, kDeregisterFinal);
  }).join();
  EXPECT_EQ(mailbox.stage.load(), Stage::Answered);
  EXPECT_EQ(mailbox.completion, Completion::Response);
  invoke(driver, ThreadQueue::DeregisterThread, kKernelId, kDeregisterFinal);
}

}  // namespace
}  // namespace ravix::transport
