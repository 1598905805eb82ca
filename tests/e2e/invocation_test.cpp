// The invocation path as its caller sees it: cache work, reports, ways of answering, and refusals.
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "kavo/memory.h"
#include "modules/loopback.h"
#include "modules/witness.h"
#include "pd_test.h"
#include "wire/handles.h"
#include "wire/iova.h"

namespace ravix::test {
namespace {

using apps::Completion;
using apps::RawMessage;
using std::chrono::microseconds;
using testing::Each;
using testing::ElementsAre;
using testing::IsSupersetOf;

constexpr uint32_t kPage = KAVO_PAGE_SIZE;

// (operation, address, size)
using RangeCall = std::tuple<uint32_t, uint32_t, uint32_t>;

class Invocation : public PdTest {
 protected:
  std::vector<root::CacheCall> cache_calls_of(const std::function<void()>& action) {
    const size_t before = pd().journal().all<root::CacheCall>().size();
    action();
    const auto calls = pd().journal().all<root::CacheCall>();
    return {calls.begin() + before, calls.end()};
  }

  static std::vector<RangeCall> inside(const std::vector<root::CacheCall>& calls, uint32_t start,
                                       uint32_t size) {
    std::vector<RangeCall> found;
    for (const root::CacheCall& call : calls) {
      if (call.address - start < size)
        found.emplace_back(call.operation, call.address - start, call.size);
    }
    return found;
  }

  // How a call of `module` that gives `result` is completed. Its output must arrive either way.
  static Completion completion_of(const apps::Endpoint& module, int result, bool no_poll = false) {
    apps::CallReport report;
    std::array<uint8_t, 100> output{};
    EXPECT_EQ(module.with({.no_poll = no_poll, .report = &report})
                  .call(witness::kWork, 0, result, output),
              result);
    if (result == OMN_SUCCESS) {
      EXPECT_THAT(output, Each(witness::kFiller));
    }
    return report.completion;
  }
};

TEST_F(Invocation, InputsAreInvalidatedByPageAndOutputsFlushedExactly) {
  start({.record_cache_calls = true});
  const apps::Handle module = pd().open(loopback::kName);
  const apps::Buffer buffer = pd().allocate(6 * kPage);
  std::byte* const bytes = buffer.data();

  std::array<remote_buf, 3> seen{};
  const auto calls = cache_calls_of([&] {
    ASSERT_EQ(module.call(loopback::kLocate, {{bytes + 0xfff, 2}},
                          {{bytes + 0x3010, 40}, {bytes + 0x5020, 64}, seen}),
              OMN_SUCCESS);
  });
  EXPECT_THAT(
      inside(calls, seen[0].pv - 0xfff, buffer.size()),
      ElementsAre(RangeCall{KAVO_CACHE_FLUSH, 0x3010, 40}, RangeCall{KAVO_CACHE_FLUSH, 0x5020, 64},
                  RangeCall{KAVO_CACHE_INVALIDATE, 0, 2 * kPage},
                  RangeCall{KAVO_CACHE_INVALIDATE, 0x3000, 64}));
}

// The application writes the launch, and may write any byte where it asks for the record.
TEST_F(Invocation, AnyLaunchByteButZeroAsksForTheRecordOfCacheCalls) {
  for (const uint8_t byte : {0x00, 0x01, 0x02, 0xff}) {
    start({.record_cache_calls = byte});
    const apps::Buffer buffer = pd().allocate(kPage);
    ASSERT_EQ(pd().open(witness::kName).call(witness::kVisit, {}, {{buffer.data(), 64}}),
              OMN_SUCCESS);
    EXPECT_EQ(pd().journal().all<root::CacheCall>().empty(), byte == 0) << int{byte};
  }
}

TEST_F(Invocation, FromAMebibyteOnTheWholeStreamIsFlushedInstead) {
  constexpr size_t kMebibyte = 1 << 20;
  start({.record_cache_calls = true});
  const apps::Handle module = pd().open(witness::kName);
  const apps::Buffer buffer = pd().allocate(kMebibyte);
  const uint32_t stream_id = iova_stream_id(buffer.pages().addr);

  for (const size_t size : {kMebibyte - 32, kMebibyte}) {
    const auto calls = cache_calls_of([&] {
      module.call(witness::kVisit, {}, {{buffer.data(), size}});
    });
    const auto count = [&](auto matches) { return std::ranges::count_if(calls, matches); };
    EXPECT_EQ(count([&](auto& call) { return call.stream_id == stream_id; }), size == kMebibyte);
    EXPECT_EQ(count([&](auto& call) { return call.size == size; }), size != kMebibyte);
  }
}

TEST_F(Invocation, CallersThatShareAStaticMapEachHaveTheirOutputsFlushed) {
  constexpr int kCallers = 4;
  start({.record_cache_calls = true});
  const apps::Handle module = pd().open(witness::kName);
  const apps::Buffer buffer = pd().allocate(kCallers * kPage);
  apps::Mapping mapping(buffer, RAVIX_MAP_STATIC);

  const auto calls = cache_calls_of([&] {
    on_threads(kCallers, [&](int index) {
      const std::span<uint8_t> page = buffer.as<uint8_t>().subspan(index * kPage, kPage);
      for (int round = 0; round < 50; ++round)
        EXPECT_EQ(module.call(witness::kWork, 0, 0, page), 0);
    });
  });
  EXPECT_THAT(inside(calls, mapping.address(), buffer.size()),
              IsSupersetOf({RangeCall{KAVO_CACHE_FLUSH, 0, kCallers * kPage}}));
  EXPECT_EQ(mapping.unmap(), OMN_SUCCESS) << "a call kept its reference";
}

TEST_F(Invocation, TheMappingOfAnOutputHandleIsFlushedBeforeTheAnswer) {
  start({.record_cache_calls = true});
  const apps::Handle module = pd().open(loopback::kName);
  const apps::Buffer buffer = pd().allocate(kPage);
  const apps::Mapping mapping(buffer, RAVIX_MAP_FD);

  std::array handles{buffer.handle(), buffer.handle()};
  const auto calls = cache_calls_of([&] {
    EXPECT_EQ(module.invoke(REMOTE_SCALARS_MAKEX(loopback::kIncrement, 0, 0, 1, 1), handles), 0);
  });
  EXPECT_THAT(inside(calls, mapping.address(), kPage),
              ElementsAre(RangeCall{KAVO_CACHE_FLUSH, 0, kPage}));
}

TEST_F(Invocation, InTheSecureStateOverlappingBuffersKeepTheirPlaces) {
  constexpr size_t kWords = kPage / sizeof(uint32_t);
  const apps::Handle module = pd().open(loopback::kName);
  const apps::Buffer buffer = pd().allocate(6 * kPage);
  const std::span<uint32_t> words = buffer.as<uint32_t>();
  ASSERT_EQ(module.call(loopback::kEnterSecureState), OMN_SUCCESS);

  const struct {
    size_t from, to, count;
  } kMoves[] = {
      {0, 8, 8},                        // on the same page
      {0, kWords, 3 * kWords},          // the output reaches beyond the input
      {2 * kWords, 4, 3 * kWords - 4},  // and the input beyond the output
  };
  for (const auto& [from, to, count] : kMoves) {
    std::iota(words.begin(), words.end(), 0);
    std::vector<uint32_t> expected(words.begin(), words.end());
    std::iota(&expected[to], &expected[to + count], from);
    const size_t size = count * sizeof(uint32_t);
    ASSERT_EQ(module.call(loopback::kCopy, {{&words[from], size}}, {{&words[to], size}}), 0) << to;
    EXPECT_TRUE(std::ranges::equal(words, expected)) << to;
  }
}

TEST_F(Invocation, AnEarlySignalNeedsAThreadWithACaller) {
  const apps::Handle module = pd().open(loopback::kName);
  uint32_t thread = 0;
  ASSERT_EQ(module.call(loopback::kThreadId, &thread), OMN_SUCCESS);
  EXPECT_EQ(module.call(loopback::kSendEarlySignal, thread), OMN_SUCCESS);
  EXPECT_EQ(module.call(loopback::kSendEarlySignal, 0), OMN_ERR_NOTHREAD);
}

TEST_F(Invocation, CrcsCoverInputsBeforeTheCallAndOutputsAfterIt) {
  constexpr uint32_t kCrcOfAbc = 0x2c17398c;
  constexpr uint32_t kCrcOfDigits = 0x89a1897f;
  start({.mode = kModeBufferCrcs});
  const apps::Handle module = pd().open(loopback::kName);
  apps::CallReport report;
  const apps::Endpoint reporting = module.with({.report = &report});

  // The output lies over the first input, and so changes it.
  std::string digits = "123456789";
  const std::string abc = "abc";
  ASSERT_EQ(reporting.call(loopback::kCopy, {abc, {}, digits}, {{digits.data(), 3}}), 0);
  EXPECT_THAT(std::vector(report.trailer.crcs, report.trailer.crcs + 5),
              ElementsAre(kCrcOfAbc, 0, kCrcOfDigits, kCrcOfAbc, 0));

  std::vector<apps::Arg> many(70, {.data = digits.data(), .size = 3});
  ASSERT_EQ(reporting.invoke(REMOTE_SCALARS_MAKE(loopback::kCopy, 69, 1), many), 0);
  EXPECT_THAT(report.trailer.crcs, Each(kCrcOfAbc));
  EXPECT_EQ(report.trailer.completion, 0u) << "the list overran";

  pd().endpoint(kPerfHandle).with({.report = &report}).call(0, {abc});
  EXPECT_EQ(report.trailer.crcs[0], 0u) << "a built-in interface got one";
}

TEST_F(Invocation, StatisticsDescribeOneCallOfAModule) {
  constexpr uint32_t kSleep = 2000;
  for (const uint32_t mode : {0u, uint32_t{kModeCallStatistics}}) {
    start({.mode = mode});
    const apps::Handle module = pd().open(witness::kName);
    apps::CallReport report;
    uint64_t previous_start = 0;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(module.with({.report = &report}).call(witness::kWork, kSleep, 0, {}), 0);
      const CallStatistics statistics = report.trailer.statistics();
      EXPECT_EQ(statistics.invoke_count, mode ? 1u : 0u);
      EXPECT_EQ(statistics.mod_invoke >= kSleep - 1, mode != 0);
      EXPECT_EQ(statistics.start > std::exchange(previous_start, statistics.start), mode != 0);
    }
  }
}

TEST_F(Invocation, AnEarlyResponseNeedsALowLatencyAndACapableProcessor) {
  for (const uint64_t capabilities : {uint64_t{0}, kCpuEarlyWakeup}) {
    apps::PdOptions options;
    options.device.cpu_capabilities = capabilities;
    start(options);
    const apps::Handle module = pd().open(witness::kName);
    for (const int latency : {0, 1, 200, 201}) {
      SCOPED_TRACE(latency);
      ASSERT_EQ(pd().set_qos_latency(microseconds(latency)), OMN_SUCCESS);
      const bool early = capabilities && latency >= 1 && latency <= 200;
      const Completion expected = early ? Completion::AfterEarly : Completion::Response;
      EXPECT_EQ(completion_of(module, OMN_SUCCESS), expected);
      EXPECT_EQ(completion_of(module, OMN_ERR_FAILED), expected);
    }
  }
}

TEST_F(Invocation, InPollModeOnlyAModulesSuccessGoesThroughThePollMemory) {
  apps::PdOptions options;
  options.device.cpu_capabilities = kCpuEarlyWakeup;
  start(options);
  const apps::Handle module = pd().open(witness::kName);
  ASSERT_EQ(pd().set_poll_mode(microseconds(1000)), OMN_SUCCESS);
  ASSERT_EQ(pd().set_qos_latency(microseconds(100)), OMN_SUCCESS);

  EXPECT_EQ(completion_of(module, OMN_SUCCESS), Completion::Poll);
  EXPECT_EQ(completion_of(module, OMN_ERR_FAILED), Completion::Response);
  EXPECT_EQ(completion_of(module, OMN_SUCCESS, true), Completion::AfterEarly);

  apps::CallReport report;
  EXPECT_EQ(pd().endpoint(kPerfHandle).with({.report = &report}).call(0, {uint32_t{0}}), 0);
  EXPECT_EQ(report.completion, Completion::Response);

  ASSERT_EQ(pd().set_poll_mode({}), OMN_SUCCESS);
  EXPECT_EQ(completion_of(module, OMN_SUCCESS), Completion::AfterEarly);
}

BufferListEntry& first_buffer_list_entry(RawMessage& message) {
  return *reinterpret_cast<BufferListEntry*>(&message.area[buffer_list_offset(message.header.sc)]);
}

// Makes the first buffer, and the range and mapping that hold it, claim `pages` more pages.
template <uint64_t pages>
void enlarge_first_buffer(RawMessage& message) {
  message.args[0].len += pages * kPage;
  message.ranges[0].end_vaddr += pages * kPage;
  message.ranges[0].map_end += pages * kPage;
}

TEST_F(Invocation, MalformedMessagesNeverReachTheModule) {
  const struct {
    const char* name;
    int code;
    void (*edit)(RawMessage&);
  } kCases[] = {
      {"no area", OMN_ERR_BADPARM, [](RawMessage& m) { m.header.page.addr = 0; }},
      {"empty area", OMN_ERR_BADHEADER, [](RawMessage& m) { m.header.page.size = 0; }},
      {"negative area", OMN_ERR_BADHEADER, [](RawMessage& m) { m.header.page.size = -1; }},
      {"area below its data", OMN_ERR_BADHEADER, [](RawMessage& m) { m.header.page.size = 119; }},
      {"empty descriptor", OMN_ERR_BADHEADER, [](RawMessage& m) { m.area_size = 0; }},
      {"cut buffer list", OMN_ERR_BADHEADER, [](RawMessage& m) { m.area_size = 3 * 24 - 1; }},
      {"negative page index", OMN_ERR_BADHEADER,
       [](RawMessage& m) { first_buffer_list_entry(m).pgidx = -1; }},
      {"endless page list", OMN_ERR_BADHEADER,
       [](RawMessage& m) {
         first_buffer_list_entry(m) = {INT32_MAX, INT32_MAX};
       }},
      {"cut working copy", OMN_ERR_BADHEADER, [](RawMessage& m) { m.working_copy_size -= 8; }},
      {"more buffers than delivered", OMN_ERR_BADHEADER,
       [](RawMessage& m) { m.header.sc = REMOTE_SCALARS_MAKE(witness::kVisit, 255, 255); }},
      {"huge range table", OMN_ERR_BADHEADER,
       [](RawMessage& m) { m.static_ranges_allotted = UINT16_MAX; }},
      {"more ranges than allotted", OMN_ERR_BADPARM, [](RawMessage& m) { ++m.static_ranges_used; }},
      {"negative range count", OMN_ERR_BADPARM, [](RawMessage& m) { m.static_ranges_used = -1; }},
      {"range of a handle", OMN_ERR_BADPARM, [](RawMessage& m) { m.ranges[0].argument = 2; }},
      {"page beyond the list", OMN_ERR_BADHEADER, [](RawMessage& m) { m.ranges[0].pgidx = 3; }},
      {"inverted range", OMN_ERR_BADHEADER, [](RawMessage& m) { m.ranges[0].map_end = 1; }},
      {"range beyond 32 bits", OMN_ERR_BADADDRESS,
       [](RawMessage& m) { m.ranges[0].map_end += 1ull << 32; }},
      {"mapping beyond its memory", OMN_ERR_BADADDRESS, enlarge_first_buffer<16>},
      {"mapping far beyond its memory", OMN_ERR_BADADDRESS, enlarge_first_buffer<4096>},
      {"two ranges for one buffer", OMN_ERR_BADPARM,
       [](RawMessage& m) { m.ranges[1] = m.ranges[0]; }},
      {"length beyond 32 bits", OMN_ERR_BADPARM,
       [](RawMessage& m) { m.args[0].len += 1ull << 32; }},
      {"wrapping length", OMN_ERR_BADPARM, [](RawMessage& m) { m.args[0].len = UINT32_MAX; }},
      {"input beyond its pages", OMN_ERR_BADSTATE,
       [](RawMessage& m) { m.args[0].len = kPage + 1; }},
      {"output beyond its pages", OMN_ERR_BADSTATE,
       [](RawMessage& m) { m.args[1].len = 2 * kPage; }},
      {"unknown static map", OMN_ERR_BADSTATE,
       [](RawMessage& m) {
         m.ranges[0].type = RangeType::InStaticMap;
         m.ranges[0].remote_va = kPage;
         m.ranges[0].static_map = kRangeInStaticMap;
       }},
      {"unknown handle", OMN_ERR_BADHANDLE, [](RawMessage& m) { ++m.header.handle; }},
  };

  const apps::Handle module = pd().open(witness::kName);
  const apps::Buffer buffer = pd().allocate(4 * kPage);
  // A failed call must not drop a reference that it never took, nor keep one that it did.
  const apps::Buffer shared = pd().allocate(kPage);
  apps::Mapping registration(shared, RAVIX_MAP_FD_DELAYED);
  const auto visit = [&](const apps::Endpoint& endpoint) {
    std::array args{apps::Arg{buffer.data(), 64}, apps::Arg{buffer.data() + 2 * kPage, 64},
                    shared.handle()};
    return endpoint.invoke(REMOTE_SCALARS_MAKEX(witness::kVisit, 1, 1, 1, 0), args);
  };

  uint32_t expected = 0;
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(visit(module.with({.edit = test.edit})), test.code);
    // Had the refusal dropped the registration, this call would register the descriptor anew
    // and report it released.
    apps::CallReport report;
    EXPECT_EQ(visit(module.with({.report = &report})), OMN_SUCCESS);
    EXPECT_EQ(int64_t{report.trailer.free_fds[0]}, 0);
    uint32_t visits = 0;
    ASSERT_EQ(module.call(witness::kVisits, &visits), OMN_SUCCESS);
    EXPECT_EQ(visits, ++expected);
  }
  EXPECT_EQ(registration.unmap(), OMN_SUCCESS);
}

TEST_F(Invocation, ABufferReachesAModuleOnlyWhereTheDriverMappedIt) {
  const apps::Handle module = pd().open(witness::kName);
  const apps::Buffer buffer = pd().allocate(kPage);
  // The empty output is left unmapped. Here it claims a page, at a PD address of the application's
  // choosing.
  const auto forge = [](RawMessage& m) {
    m.args[1].len = kPage;
    buf_range& range = *std::ranges::find(m.ranges, 1u, &buf_range::argument);
    range = {.type = RangeType::Mapped,
             .start_vaddr = kPage,
             .end_vaddr = 2 * kPage,
             .map_end = 2 * kPage,
             .argument = 1,
             .pgidx = 1,
             .num = 1,
             .flags = kRangeIsBuffer | kRangeHasOutput};
    reinterpret_cast<remote_arg*>(m.working_copy.data())[1].buf.pv = 0x50000000;
  };
  const auto visit = [&](const apps::Endpoint& endpoint) {
    std::array args{apps::Arg{buffer.data(), 64}, apps::Arg{nullptr, 0}};
    return endpoint.invoke(REMOTE_SCALARS_MAKE(witness::kVisit, 1, 1), args);
  };
  EXPECT_EQ(visit(module.with({.edit = forge})), OMN_ERR_BADADDRESS);
  EXPECT_EQ(visit(module), OMN_SUCCESS);
  uint32_t visits = 0;
  ASSERT_EQ(module.call(witness::kVisits, &visits), OMN_SUCCESS);
  EXPECT_EQ(visits, 1u);
}

TEST_F(Invocation, OdditiesThatHarmNothingAreServed) {
  start({.mode = kModeBufferCrcs | kModeCallStatistics | kModeRegionLog});
  const apps::Handle module = pd().open(loopback::kName);
  void (*const kEdits[])(RawMessage&) = {
      [](RawMessage& m) { m.area_size = trailer_offset(m.header.sc); },
      [](RawMessage& m) { m.ranges[0].static_map = kRangeInStaticMap; },
  };
  for (const auto edit : kEdits) {
    uint32_t copy = 0;
    EXPECT_EQ(module.with({.edit = edit}).call(loopback::kCopy, {uint32_t{7}}, {copy}), 0);
    EXPECT_EQ(copy, 7u);
  }
}

TEST_F(Invocation, TheProcessGroupChecksShapesAndLeavesKillingToTheRootPd) {
  const struct {
    uint32_t sc;
    size_t primary_size;
    int code;
  } kCases[] = {
      {0x00010000, 4, OMN_ERR_UNSUPPORTED}, {0x00010000, 3, OMN_ERR_BADPARM},
      {0x01010000, 4, OMN_ERR_UNSUPPORTED}, {0x03010000, 12, OMN_ERR_NOMAPPING},
      {0x03010000, 11, OMN_ERR_BADPARM},    {0x05010000, 24, OMN_ERR_NOMAPPING},
      {0x05010000, 23, OMN_ERR_BADPARM},    {0x06040000, 4, OMN_ERR_UNSUPPORTED},
      {0x06030000, 4, OMN_ERR_BADPARM},     {0x0a020100, 32, OMN_ERR_BADPARM},
      {0x0b010000, 24, OMN_ERR_NOMAPPING},  {0x0b010100, 24, OMN_ERR_BADPARM},
      {0x0d020000, 12, OMN_SUCCESS},        {0x11020100, 4, OMN_ERR_UNSUPPORTED},
      {0x12010000, 4, OMN_ERR_UNSUPPORTED},
  };
  std::array<uint64_t, 4> zeros{};
  for (const auto& test : kCases) {
    std::vector<apps::Arg> args(REMOTE_SCALARS_LENGTH(test.sc), {zeros.data(), test.primary_size});
    EXPECT_EQ(pd().endpoint(kProcessGroupHandle).invoke(test.sc, args), test.code)
        << std::hex << test.sc;
  }
  EXPECT_TRUE(logs("msg is process kill (handle 0x1, sc 0x1010000)"));

  // A kill is served before the argument area is looked at.
  const auto no_area = [](RawMessage& message) { message.header.page.addr = 0; };
  apps::Arg pid{zeros.data(), 4};
  EXPECT_EQ(
      pd().endpoint(kProcessGroupHandle).with({.edit = no_area}).invoke(0x01010000, {&pid, 1}),
      OMN_ERR_UNSUPPORTED);
}

}  // namespace
}  // namespace ravix::test
