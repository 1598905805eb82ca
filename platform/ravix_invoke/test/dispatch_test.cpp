// The ways through the dispatch that the message loop of a user PD never takes.
#include <cstring>
#include <string>

#include "doubles.h"
#include "dsp_ptr.h"
#include "ravix_invoke/invoke.h"
#include "ravix_process/mode.h"
#include "static_maps.h"

namespace ravix::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;

constexpr uint32_t kModuleHandle = 11;
constexpr uint64_t kArea = make_iova(kPage, 1);
// Where the application sees shared memory.
constexpr uint64_t kCallerBase = 0x70000000;

struct Buffer {
  uint32_t offset;  // in shared memory
  uint32_t length;
  uint8_t stream_id = 1;

  [[nodiscard]] PageEntry pages() const {
    const uint32_t in_page = offset % kPage;
    return {make_iova(offset - in_page, stream_id), (in_page + length + kPage - 1) / kPage * kPage};
  }
};

class Dispatch : public InvokeTest {
 protected:
  Dispatch() {
    const InvokeCallbacks callbacks{
        .response = [](void* self, int code, void*, uint32_t) { note(self, "response", code); },
        .early_response =
            [](void* self, int code) {
              note(self, "early", code);
              return static_cast<Dispatch*>(self)->early_response_code;
            },
        .complete_signal = [](void* self, uint64_t,
                              int code) { return note(self, "signal", code); },
        .context = this};
    ravix_invoke_thread_init(proc, ctx, callbacks);
    module = [this](remote_arg* args) {
      seen.clear();
      for (const remote_arg& arg : std::span(args, REMOTE_SCALARS_BUFFERS(msg.sc)))
        seen.emplace_back(arg.buf.pv, arg.buf.len);
      return OMN_SUCCESS;
    };
  }
  ~Dispatch() override {
    ravix_invoke_thread_deinit(ctx);
    ravix_invoke_thread_deinit(ctx);
    ravix_set_process_mode({});
  }

  static int note(void* self, const char* way, int code) {
    static_cast<Dispatch*>(self)->answers.emplace_back(way, code);
    return OMN_SUCCESS;
  }

  // Writes the argument area of a call whose first `inputs` buffers are inputs.
  template <typename Arg = RemoteArg64, typename Page = PageEntry>
  void compose(uint32_t inputs, std::vector<Buffer> buffers) {
    const uint32_t count = buffers.size();
    const uint32_t sc = REMOTE_SCALARS_MAKE(0, inputs, count - inputs);
    msg = {.is_64bit = sizeof(Arg) == sizeof(RemoteArg64),
           .handle = kModuleHandle,
           .sc = sc,
           .page = {kArea, argument_area_size(sc)}};
    using Word = decltype(Arg::pv);
    auto* args = at<Arg>(kArea);
    auto* list = reinterpret_cast<BufferListEntry*>(args + count);
    auto* pages = reinterpret_cast<Page*>(list + count);
    for (int index = 0; const Buffer& buffer : buffers) {
      args[index] = {Word(kCallerBase + buffer.offset), buffer.length};
      list[index] = {buffer.length != 0, index};
      pages[index++] = {Word(buffer.pages().addr), Word(buffer.pages().size)};
    }
  }

  // Returns the code of the last answer.
  int dispatch(const AreaDescriptor* area = nullptr, const inv_buf* buffer = nullptr) {
    answers.clear();
    cache_calls.clear();
    ravix_invoke_dispatch(ctx, msg, area, buffer);
    return answers.back().second;
  }

  uint64_t make_static_map(Buffer buffer) {
    const PageEntry page = buffer.pages();
    uint64_t address = 0;
    EXPECT_EQ(ravix_invoke_mmap_create(*proc, kNoFd, RAVIX_MAP_STATIC, kCallerBase + buffer.offset,
                                       {&page, 1}, &address),
              OMN_SUCCESS);
    return address;
  }

  // Lays out in `copy` the working copy that the driver makes of the composed call, in which each
  // buffer has a mapping of its own pages, and static ranges that stand for no map follow.
  std::span<buf_range> lay_out_driver_copy(std::byte* copy, const std::vector<Buffer>& buffers,
                                           uint16_t static_ranges = 0) {
    const WorkingCopyLayout layout(msg.sc, static_ranges);
    std::memcpy(copy + layout.data, at(kArea), trailer_offset(msg.sc));
    auto* const ranges = reinterpret_cast<buf_range*>(copy + layout.ranges);
    for (uint32_t index = buffers.size(); index < layout.range_count; ++index)
      ranges[index] = {.type = RangeType::StaticMap, .argument = kNoArgument};
    for (uint32_t index = 0; index < buffers.size(); ++index) {
      const PageEntry page = buffers[index].pages();
      const uint64_t start = kCallerBase + iova_physical(page.addr);
      const bool is_output = index >= REMOTE_SCALARS_INBUFS(msg.sc);
      reinterpret_cast<remote_arg*>(copy)[index].buf.pv = address_of(page.addr);
      ranges[index] = {.type = RangeType::Mapped,
                       .start_vaddr = start,
                       .end_vaddr = start + page.size,
                       .map_end = start + page.size,
                       .argument = index,
                       .pgidx = index,
                       .num = 1,
                       .flags = uint8_t(kRangeIsBuffer | (is_output ? kRangeHasOutput : 0))};
    }
    return {ranges, layout.range_count};
  }

  ArgumentTrailer& trailer() { return *at<ArgumentTrailer>(kArea + trailer_offset(msg.sc)); }
  std::pair<uint32_t, uint32_t> placed(Buffer buffer) const {
    return {buffer.length ? address_of(buffer.offset) : 0, buffer.length};
  }

  invoke_ctx ctx{};
  invoke_msg msg{};
  int early_response_code = OMN_SUCCESS;
  std::vector<std::pair<std::string, int>> answers;
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // the buffers that the module got
};

TEST_F(Dispatch, TheShellMapsOverlappingBuffersOnceAndStaticOnesNotAtAll) {
  const uint64_t used_map = make_static_map({0x20000, 4 * kPage});
  const uint64_t unused_map = make_static_map({0x30000, kPage});
  const std::vector<Buffer> buffers{{0x11010, 16},     {0, 0},         {0x10008, 0x2000},
                                    {0x12800, 0x1000}, {0x21040, 128}, {0x40000, 32}};
  const auto record = module;
  module = [&](remote_arg* args) {
    EXPECT_EQ(mapped.size(), 3u) << "the area, the overlapping run and the last buffer";
    EXPECT_EQ(ravix_invoke_mmap_destroy(*proc, used_map, 1, nullptr), OMN_ERR_NOMAPPING);
    EXPECT_EQ(ravix_invoke_mmap_destroy(*proc, unused_map, 1, nullptr), OMN_SUCCESS);
    return record(args);
  };
  compose(3, buffers);
  ASSERT_EQ(dispatch(), OMN_SUCCESS);

  for (size_t index = 0; index < buffers.size(); ++index)
    EXPECT_EQ(seen[index], placed(buffers[index])) << index;
  EXPECT_THAT(
      cache_calls,
      IsSupersetOf({flush(address_of(0x12800), 0x1000), flush(address_of(0x21040), 128),
                    flush(address_of(0x40000), 32), invalidate(address_of(0x10000), 0x3000)}));
  EXPECT_EQ(ravix_invoke_mmap_destroy(*proc, used_map, 1, nullptr), OMN_SUCCESS);
}

TEST_F(Dispatch, AnAreaInThe32BitFormIsWidened) {
  const std::vector<Buffer> buffers{{0x10004, 8}, {0x20ff0, 32}};
  compose<RemoteArg32, PageEntry32>(1, buffers);
  ASSERT_EQ(dispatch(), OMN_SUCCESS);
  EXPECT_THAT(seen, ElementsAre(placed(buffers[0]), placed(buffers[1])));
}

TEST_F(Dispatch, EveryFailureToMapIsAnsweredAndLeavesNothingBehind) {
  const uint64_t static_map = make_static_map({0x30000, kPage});
  const std::vector<Buffer> buffers{{0x10000, 8}, {0x20000, 8}, {0x30000, 8}};
  compose(1, buffers);
  for (int allowed = 0; allowed < 3; ++allowed) {
    maps_allowed = allowed;
    EXPECT_EQ(dispatch(), OMN_ERR_UNSUPPORTED);
    EXPECT_THAT(mapped, IsEmpty());
  }
  maps_allowed = INT32_MAX;

  const inv_buf message_buffer{at(0x80000), kPage};
  EXPECT_EQ(dispatch(nullptr, &message_buffer), OMN_ERR_BADSTATE);
  at<BufferListEntry>(kArea + buffer_list_offset(msg.sc))[1] = {2, 2};
  EXPECT_EQ(dispatch(), OMN_ERR_BADHEADER);
  msg.page.addr = iova_physical(kArea);
  EXPECT_EQ(dispatch(), OMN_ERR_BADSTREAM);
  ctx.process = nullptr;
  EXPECT_EQ(dispatch(), OMN_ERR_BADPARM);
  EXPECT_THAT(seen, IsEmpty());
  EXPECT_EQ(ravix_invoke_mmap_destroy(*proc, static_map, 1, nullptr), OMN_SUCCESS);
}

TEST_F(Dispatch, ASharedAreaGetsItsReportsInPlaceAndFlushed) {
  ravix_set_process_mode({kModeBufferCrcs | kModeCallStatistics});
  ASSERT_EQ(ravix_invoke_set_qos_latency(proc, 100), OMN_SUCCESS);
  std::memcpy(at(0x10000), "abc", 3);
  compose(0, {{0x10000, 3}});

  dispatch();
  EXPECT_THAT(answers, ElementsAre(std::pair("early", 0), std::pair("signal", 0)));
  EXPECT_EQ(uint32_t{trailer().completion}, 0xabbccddeu);
  EXPECT_EQ(uint32_t{trailer().crcs[0]}, 0x2c17398cu);
  const uint32_t start = dsp_address(&trailer());
  EXPECT_THAT(cache_calls, IsSupersetOf({flush(start + 0x80, 256), flush(start + 0x180, 4),
                                         flush(start + 0x184, 96)}));

  early_response_code = OMN_ERR_FAILED;
  dispatch();
  EXPECT_THAT(answers, ElementsAre(std::pair("early", 0), std::pair("response", 0)));
  EXPECT_EQ(trailer().statistics().invoke_count, 2u);
}

TEST_F(Dispatch, AWholeFlushReachesEveryStreamOfTheCall) {
  make_static_map({0x10000, kPage, 2});
  compose(0, {{0x100000, 0x100000}, {0x10000, 32, 2}});
  ASSERT_EQ(dispatch(), OMN_SUCCESS);
  EXPECT_THAT(cache_calls, IsSupersetOf({flush_stream(1), flush_stream(2)}));
}

TEST_F(Dispatch, AnotherCallsWholeFlushDoesNotStandInForThisCallsOwn) {
  const Buffer input{0x100000, 0x100000, 2};
  make_static_map(input);
  module = [&](remote_arg*) {
    static_map* map = proc->live.static_maps.find_if([](const static_map&) { return true; });
    const int code = ravix_mem_sync_flush(*map->set);
    cache_calls.clear();
    return code;
  };
  compose(1, {input});
  ASSERT_EQ(dispatch(), OMN_SUCCESS);
  EXPECT_THAT(cache_calls, Contains(flush_stream(2)));
}

TEST_F(Dispatch, AFailedFlushFallsBackOnTheStreamOrOnTheWholeCache) {
  cache_call_fails = [&](const CacheCall& call) { return call == flush(address_of(0x10000), 32); };
  compose(0, {{0x10000, 32}});
  EXPECT_EQ(dispatch(), OMN_SUCCESS);
  EXPECT_EQ(cache_calls.back(), flush_stream(1));
  compose(0, {{0x10000, 32, 2}});
  EXPECT_EQ(dispatch(), OMN_SUCCESS);
  EXPECT_EQ(cache_calls.back(), kFlushEverything);
  cache_call_fails = nullptr;
}

TEST_F(Dispatch, AListenersInputsAreInvalidatedBeforeItRuns) {
  compose(1, {{0x10008, 24}});
  msg.handle = 3;
  const CacheCall expected = invalidate(address_of(0x10008), 24);
  module = [&](remote_arg*) {
    return cache_calls.back() == expected ? OMN_SUCCESS : OMN_ERR_FAILED;
  };
  EXPECT_EQ(dispatch(), OMN_SUCCESS);
  cache_call_fails = [expected](const CacheCall& call) { return call == expected; };
  EXPECT_EQ(dispatch(), OMN_ERR_CACHE);
}

TEST_F(Dispatch, TheSecureStateWritesUnprotectedOutputsThroughACopy) {
  ASSERT_EQ(ravix_invoke_set_secure_state(proc, nullptr, kSecureState), OMN_SUCCESS);
  // An input, an output, a second output inside that one, and a protected output.
  const std::vector<Buffer> buffers{
      {0x10000, 32}, {0x20000, 0x2000}, {0x21020, 32}, {0x30000, 32, 9}};
  compose(1, buffers);
  *at<uint32_t>(0x21020) = 42;

  std::byte* const copy = at(0x80000);
  const std::span<buf_range> ranges = lay_out_driver_copy(copy, buffers);
  ranges[2].type = RangeType::Inside;
  ranges[2].v_offset = kPage;

  const auto record = module;
  module = [&](remote_arg* args) {
    EXPECT_EQ(*static_cast<uint32_t*>(remote_buf_data(&args[2])), 42u);
    return record(args);
  };
  const AreaDescriptor area{address_of(kArea), kArea, msg.page.size};
  inv_buf buffer{copy, WorkingCopyLayout(msg.sc, 0).size};
  ASSERT_EQ(dispatch(&area, &buffer), OMN_SUCCESS);

  const uint32_t private_copy = seen[1].first;
  EXPECT_NE(private_copy, address_of(0x20000));
  EXPECT_THAT(seen, ElementsAre(placed(buffers[0]), std::pair(private_copy, 0x2000),
                                std::pair(private_copy + 0x1020, 32), placed(buffers[3])));
  EXPECT_THAT(commits,
              ElementsAre(ElementsAre(private_copy, 0x2000, address_of(0x20000), 0, 0x2000, 0, 1)));
  EXPECT_THAT(cache_calls, Contains(flush(address_of(0x30000), 32)));

  ranges[0].flags = 0;
  EXPECT_EQ(dispatch(&area, &buffer), OMN_ERR_BADPERMISSION);
  buffer.invoke_buf = copy + 2;
  EXPECT_EQ(dispatch(&area, &buffer), OMN_ERR_BADSTATE);
}

TEST_F(Dispatch, TheDriversWorkingCopyIsCheckedBeforeAnyOfItIsUsed) {
  const struct {
    const char* name;
    int code;
    void (*edit)(std::span<buf_range> ranges, inv_buf& buffer);
  } kCases[] = {
      {"two ranges for one buffer", OMN_ERR_BADPARM,
       [](std::span<buf_range> r, inv_buf&) { r[1] = r[0]; }},
      {"a buffer without a range", OMN_ERR_BADPARM,
       [](std::span<buf_range> r, inv_buf&) { r[1] = r[2]; }},
      {"a mapping of no buffer", OMN_ERR_BADPARM,
       [](std::span<buf_range> r, inv_buf&) { r[2].type = RangeType::Mapped; }},
      {"a mapping that ends before it starts", OMN_ERR_BADHEADER,
       [](std::span<buf_range> r, inv_buf&) { r[0].map_end = r[0].start_vaddr - 1; }},
      {"pages beyond the list", OMN_ERR_BADHEADER,
       [](std::span<buf_range> r, inv_buf&) { r[1].num = 2; }},
      {"more static ranges than allotted", OMN_ERR_BADPARM,
       [](std::span<buf_range>, inv_buf& b) { ++b.static_ranges_used; }},
      {"a negative count of static ranges", OMN_ERR_BADPARM,
       [](std::span<buf_range>, inv_buf& b) { b.static_ranges_used = -1; }},
      {"a copy beyond the filled buffer", OMN_ERR_BADHEADER,
       [](std::span<buf_range>, inv_buf& b) { b.invoke_buf_size -= 8; }},
  };

  const std::vector<Buffer> buffers{{0x10010, 32}, {0x20000, 64}};
  compose(1, buffers);
  std::byte* const copy = at(0x80000);
  const AreaDescriptor area{address_of(kArea), kArea, msg.page.size};
  const auto dispatch_with = [&](void (*edit)(std::span<buf_range>, inv_buf&)) {
    inv_buf buffer{copy, WorkingCopyLayout(msg.sc, 1).size, 0, 1, 1};
    edit(lay_out_driver_copy(copy, buffers, 1), buffer);
    seen.clear();
    return dispatch(&area, &buffer);
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(dispatch_with(test.edit), test.code);
    EXPECT_THAT(seen, IsEmpty());
  }
  ASSERT_EQ(dispatch_with([](std::span<buf_range>, inv_buf&) {}), OMN_SUCCESS);
  EXPECT_THAT(seen, ElementsAre(placed(buffers[0]), placed(buffers[1])));
}

}  // namespace
}  // namespace ravix::test
