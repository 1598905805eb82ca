// What crosses the channel, and what happens when either end of it goes away.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <set>

#include "interfaces/zint_current_process.h"
#include "kavo/memory.h"
#include "modules/loopback.h"
#include "pd_test.h"
#include "transport/drivers.h"
#include "wire/handles.h"

namespace ravix::test {
namespace {

using apps::Arg;
using Bytes = std::span<std::byte>;

constexpr size_t kPage = KAVO_PAGE_SIZE;

size_t count_entries(const std::filesystem::path& directory) {
  return std::distance(std::filesystem::directory_iterator(directory), {});
}

void scramble(Bytes bytes) {
  auto* const words = reinterpret_cast<uint64_t*>(bytes.data());
  for (size_t index = 0, count = bytes.size() / sizeof(*words); index < count; ++index) {
    words[index] = (index + 1) * 0x9e3779b97f4a7c15;
  }
}

class Transport : public PdTest {
 protected:
  void SetUp() override { open(); }

  void open() { module_ = pd().open(loopback::kName); }

  uint32_t ask(idl::Method<uint32_t*> method) {
    uint32_t answer = 0;
    EXPECT_EQ(module_.call(method, &answer), 0);
    return answer;
  }

  // Starts a call that stays inside the module until the gate opens.
  std::future<int> hold_a_call(const apps::Buffer& gate) {
    auto call = std::async(std::launch::async, [&] {
      return module_.call(loopback::kWaitAtGate, gate.as<loopback::Gate>());
    });
    EXPECT_TRUE(eventually([&] { return gate.as<loopback::Gate>()[0].entered != 0; }));
    return call;
  }

  apps::Handle module_;
};

// ---- Buffers ----

struct Slice {
  size_t offset;
  size_t size;
};

struct Shape {
  const char* name;
  std::vector<Slice> inputs;
  std::vector<Slice> outputs;
};

constexpr size_t kArenaSize = 4 << 20;

std::vector<Shape> shapes() {
  Shape numerous{"255 each way"};
  for (size_t index = 0; index < idl::kMaxBuffers; ++index) {
    numerous.inputs.push_back({index * 2 * kPage + index, index});
    numerous.outputs.push_back({kArenaSize / 2 + index * 300, index});
  }
  return {
      {"one byte", {{0, 1}}, {{kPage, 1}}},
      {"unaligned, across pages",
       {{kPage - 1, 2}, {3 * kPage + 7, kPage}},
       {{9 * kPage - 1, 2}, {12 * kPage + 33, kPage}}},
      {"empty ones among others", {{5, 0}, {9, 3}, {20, 8}}, {{100, 4}, {200, 3}, {300, 0}}},
      {"only empty ones", {{0, 0}}, {{1, 0}}},
      {"an output that is not filled", {{0, 3}}, {{kPage - 8, 100}}},
      {"in place", {{17, 3 * kPage}}, {{17, 3 * kPage}}},
      {"an output inside an input", {{0, 8 * kPage}}, {{2 * kPage + 1, 50}}},
      // The second input is the first output, so the PD must see the very same bytes twice.
      {"a chain of overlaps",
       {{10, 2 * kPage}, {2 * kPage - 5, 2 * kPage}},
       {{2 * kPage - 5, 2 * kPage}, {4 * kPage - 9, 2 * kPage}}},
      {"large", {{1, kArenaSize / 2 - 1}}, {{kArenaSize / 2 + 1, kArenaSize / 2 - 1}}},
      numerous,
  };
}

enum class Memory { Ordinary, Shared, StaticMap };

class Buffers : public Transport, public testing::WithParamInterface<Memory> {
 protected:
  void SetUp() override {
    start({.record_cache_calls = true});
    open();
    if (GetParam() == Memory::Ordinary) {
      ordinary_.resize(kArenaSize + kPage);
      arena_ = Bytes(ordinary_).subspan(-reinterpret_cast<uintptr_t>(ordinary_.data()) % kPage,
                                        kArenaSize);
    } else {
      arena_ = shared_ = pd().allocate(kArenaSize);
      if (GetParam() == Memory::StaticMap) map_ = apps::Mapping(shared_, RAVIX_MAP_STATIC);
    }
  }

  std::vector<Arg> args_of(const Shape& shape) const {
    std::vector<Arg> args;
    for (const auto* slices : {&shape.inputs, &shape.outputs}) {
      for (const Slice slice : *slices) args.push_back({&arena_[slice.offset], slice.size});
    }
    return args;
  }

  std::vector<std::byte> ordinary_;
  apps::Buffer shared_;
  apps::Mapping map_;
  Bytes arena_;
};

TEST_P(Buffers, ACallDoesToThemWhatALocalOneWould) {
  scramble(arena_);
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    std::vector<std::byte> expected(kArenaSize);
    std::memcpy(expected.data(), arena_.data(), kArenaSize);
    for (size_t pair = 0; pair < shape.inputs.size(); ++pair) {
      const Slice from = shape.inputs[pair], to = shape.outputs[pair];
      std::memmove(&expected[to.offset], &expected[from.offset], std::min(from.size, to.size));
    }

    std::vector<Arg> args = args_of(shape);
    const auto sc = REMOTE_SCALARS_MAKE(loopback::kCopy, shape.inputs.size(), shape.outputs.size());
    ASSERT_EQ(module_.invoke(sc, args), 0);
    EXPECT_EQ(std::memcmp(arena_.data(), expected.data(), kArenaSize), 0);
  }
}

TEST_P(Buffers, TheyKeepTheirPageOffsetsAndEveryOutputByteIsFlushed) {
  for (Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    if (shape.outputs.size() == idl::kMaxBuffers) shape.outputs.pop_back();
    std::vector<Arg> args = args_of(shape);
    std::vector<remote_buf> seen(args.size());
    args.push_back({seen.data(), seen.size() * sizeof(remote_buf)});
    const auto sc =
        REMOTE_SCALARS_MAKE(loopback::kLocate, shape.inputs.size(), shape.outputs.size() + 1);

    const size_t earlier = pd().journal().all<root::CacheCall>().size();
    ASSERT_EQ(module_.invoke(sc, args), 0);
    const auto calls = pd().journal().all<root::CacheCall>();

    for (size_t index = 0; index < seen.size(); ++index) {
      const auto [address, size] = seen[index];
      ASSERT_EQ(size, args[index].size);
      if (size == 0) {
        EXPECT_EQ(address, 0u);
        continue;
      }
      const size_t offset = static_cast<const std::byte*>(args[index].data) - arena_.data();
      EXPECT_EQ(address % kPage, offset % kPage);
      if (GetParam() == Memory::StaticMap) {
        EXPECT_EQ(address, map_.address() + offset);
      }
      const auto flushes_it = [buffer = seen[index]](const root::CacheCall& call) {
        return call.operation == KAVO_CACHE_FLUSH &&
               (call.stream_id == transport::kStreamId ||
                (call.address <= buffer.pv && buffer.pv + buffer.len <= call.address + call.size));
      };
      EXPECT_TRUE(index < shape.inputs.size() ||
                  std::any_of(calls.begin() + earlier, calls.end(), flushes_it))
          << "argument " << index;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(In, Buffers,
                         testing::Values(Memory::Ordinary, Memory::Shared, Memory::StaticMap));

TEST_F(Transport, ASharedBufferStaysMappedUntilItIsFreed) {
  apps::Buffer buffer = pd().allocate(3 * kPage);
  const auto locate = [&] {
    remote_buf seen{};
    EXPECT_EQ(module_.call(loopback::kLocate, {buffer}, {seen}), 0);
    return seen.pv;
  };
  const uint32_t address = locate();
  const uint64_t iova = buffer.pages().addr;
  uint64_t behind = 0;
  ASSERT_EQ(module_.call(loopback::kTranslate, address, &behind), 0);
  EXPECT_EQ(behind, iova);
  EXPECT_EQ(locate(), address);

  buffer.as()[0] = std::byte{1};
  buffer = {};
  ASSERT_EQ(module_.call(loopback::kTranslate, address, &behind), 0);
  EXPECT_EQ(behind, 0u);

  buffer = pd().allocate(3 * kPage);
  EXPECT_EQ(buffer.pages().addr, iova);
  EXPECT_EQ(buffer.as()[0], std::byte{0});
}

TEST_F(Transport, WhatCannotBeDeliveredIsRefusedAndTheNextCallIsServed) {
  const apps::Buffer buffer = pd().allocate(kPage);
  const uint32_t sc = REMOTE_SCALARS_MAKE(loopback::kCopy, 1, 0);
  const auto call = [&](Arg arg) { return module_.invoke(sc, {&arg, 1}); };
  EXPECT_EQ(module_.invoke(sc), OMN_ERR_BADPARM);
  EXPECT_EQ(call({nullptr, 1}), OMN_ERR_BADPARM);
  EXPECT_EQ(call({buffer.data(), uint64_t{1} << 32}), OMN_ERR_BADPARM);
  EXPECT_EQ(call({buffer.data() + 1, kPage}), OMN_ERR_BADOFFSET);
  // More than the PD's address space.
  EXPECT_EQ(module_.call(loopback::kCopy, {pd().allocate(1 << 30)}), OMN_ERR_MAPFAILED);

  const auto oversized = [](apps::RawMessage& message) { message.working_copy_size = UINT32_MAX; };
  EXPECT_EQ(module_.with({.edit = oversized}).call(loopback::kCopy, {1}), OMN_ERR_BADHEADER);

  // The start-up thread serves a new caller's process-group call, and cannot grow its buffer.
  std::vector<Arg> many(idl::kMaxBuffers, {buffer.data(), 1});
  const uint32_t many_sc = REMOTE_SCALARS_MAKE(loopback::kCopy, many.size(), 0);
  on_threads(1, [&](int) {
    EXPECT_EQ(pd().endpoint(kProcessGroupHandle).invoke(many_sc, many), OMN_ERR_BUFFERTOOSMALL);
  });
  // A thread's first call only passes through it.
  on_threads(1, [&](int) { EXPECT_EQ(module_.invoke(many_sc, many), 0); });
}

// ---- Handles ----

TEST_F(Transport, HandlesCrossBothWaysBesideBuffers) {
  constexpr size_t kCount = 15;
  uint32_t word = 0;
  std::vector<Arg> args{{&word, sizeof(word)}};
  args.resize(1 + 2 * kCount);
  for (size_t index = 1; index <= kCount; ++index) args[index].handle = 0x0123456789abcdef * index;

  ASSERT_EQ(
      module_.invoke(REMOTE_SCALARS_MAKEX(loopback::kInvertHandles, 0, 1, kCount, kCount), args),
      0);
  for (size_t index = 1; index <= kCount; ++index) {
    EXPECT_EQ(args[kCount + index].handle, ~(0x0123456789abcdef * index));
  }
}

TEST_F(Transport, AHandlesMappingGoesWithItsRecordAndNoOtherDoes) {
  constexpr uint32_t kOffset = kPage + 5;
  const apps::Buffer buffer = pd().allocate(2 * kPage);
  const apps::Mapping map(buffer, RAVIX_MAP_STATIC);
  const auto increment = [&] {
    Arg handle = buffer.handle(kOffset);
    EXPECT_EQ(module_.invoke(REMOTE_SCALARS_MAKEX(loopback::kIncrement, 0, 0, 1, 0), {&handle, 1}),
              0);
  };
  const uint32_t mappings = ask(loopback::kCountMappings);
  for (int round = 0; round < 10; ++round) increment();
  EXPECT_EQ(ask(loopback::kCountMappings), mappings);

  // One thread's clean-up must not take away what another has just mapped.
  on_threads(4, [&](int) {
    for (int round = 0; round < 50; ++round) increment();
  });
  uint8_t count = 0;
  ASSERT_EQ(module_.call(loopback::kCopy, {buffer.as().subspan(kOffset, 1)}, {count}), 0);
  EXPECT_EQ(count, 210);
}

// ---- Threads ----

TEST_F(Transport, MailboxesPassFromThreadToThreadWithoutMixingUpCalls) {
  constexpr int kThreads = 12;
  for (int generation = 0; generation < 4; ++generation) {
    std::vector<uint32_t> servers(kThreads);
    on_threads(kThreads, [&](int thread) {
      servers[thread] = ask(loopback::kThreadId);
      for (int round = 0; round < 20; ++round) {
        const int question = (generation * kThreads + thread) * 1000 + round;
        int answer = -1;
        ASSERT_EQ(module_.call(loopback::kCopy, {question}, {answer}), 0);
        ASSERT_EQ(answer, question);
      }
      EXPECT_EQ(ask(loopback::kThreadId), servers[thread]);
    });
    EXPECT_EQ(std::set(servers.begin(), servers.end()).size(), size_t{kThreads});
  }
}

TEST_F(Transport, ACallThatRacesItsThreadsExitGetsANewThread) {
  const apps::Endpoint process = pd().endpoint(kCurrentProcess1Handle);
  uint32_t server = ask(loopback::kThreadId);
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(process.call(idl::in_session(zint_current_process::kThreadExit)), 0);
    const uint32_t previous = std::exchange(server, ask(loopback::kThreadId));
    ASSERT_NE(server, previous);
  }
}

// ---- The end ----

TEST_F(Transport, AKilledPdFailsItsPendingAndLaterCalls) {
  const apps::Buffer gate = pd().allocate(sizeof(loopback::Gate));
  std::future<int> pending = hold_a_call(gate);
  expect_unclean_exit();
  ASSERT_EQ(kill(pd().pid(), SIGKILL), 0);

  EXPECT_EQ(pending.get(), OMN_ERR_NOPROCESS);
  EXPECT_EQ(module_.call(loopback::kCopy), OMN_ERR_NOPROCESS);
  EXPECT_EQ(error_of([&] { std::ignore = pd().open(loopback::kName); }), OMN_ERR_NOPROCESS);
  EXPECT_EQ(pd().wait().signal, SIGKILL);
}

TEST_F(Transport, AnExitAnswersTheCallsInProgressAndFailsTheRest) {
  const apps::Buffer gate = pd().allocate(sizeof(loopback::Gate));
  std::future<int> in_progress = hold_a_call(gate);
  std::future<apps::ExitStatus> stopped =
      std::async(std::launch::async, [&] { return pd().stop(); });

  on_threads(4, [&](int) {
    int result;
    while ((result = module_.call(loopback::kCopy)) == 0) continue;
    EXPECT_EQ(result, OMN_ERR_EXITING);
  });
  gate.as<loopback::Gate>()[0].open = 1;
  EXPECT_EQ(in_progress.get(), 0);
  EXPECT_TRUE(stopped.get().clean());
}

TEST_F(Transport, APdThatWillNotStopIsKilled) {
  const apps::Buffer gate = pd().allocate(sizeof(loopback::Gate));
  std::future<int> stuck = hold_a_call(gate);
  expect_unclean_exit();
  EXPECT_EQ(pd().stop(std::chrono::milliseconds(50)).signal, SIGKILL);
  EXPECT_EQ(stuck.get(), OMN_ERR_NOPROCESS);
}

TEST(Application, ItsPdExitsWhenItDies) {
  // The orphan becomes our child, so that we learn how it ends.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto die_during_a_call = [] {
    apps::Pd pd({.shell = RAVIX_TEST_SHELL});
    const apps::Handle module = pd.open(loopback::kName);
    const apps::Buffer buffer = pd.allocate(sizeof(loopback::Gate));
    const auto gate = buffer.as<loopback::Gate>();
    std::thread caller([&] { module.call(loopback::kWaitAtGate, gate); });
    if (eventually([&] { return gate[0].entered != 0; })) raise(SIGKILL);
  };
  EXPECT_EXIT(die_during_a_call(), testing::KilledBySignal(SIGKILL), "");

  int status = 0;
  ASSERT_TRUE(eventually([&] { return waitpid(-1, &status, WNOHANG) > 0; }));
  EXPECT_TRUE(testing::ExitedWithCode(transport::kOrphanedStatus)(status));
}

TEST(Application, AnExitStatusThatIsLostIsNotClean) {
  const auto before = signal(SIGCHLD, SIG_IGN);
  EXPECT_FALSE(apps::Pd({.shell = RAVIX_SHELL}).kill().clean());
  signal(SIGCHLD, before);
}

TEST(Application, APdLeavesNothingBehind) {
  std::thread([] {}).join();  // a sanitizer starts a thread of its own with the first
  const auto census = [] {
    return std::pair(count_entries("/proc/self/task"), count_entries("/proc/self/fd"));
  };
  const auto before = census();
  {
    apps::Pd pd({.shell = RAVIX_SHELL});
    const apps::Mapping map(pd.allocate(kPage), RAVIX_MAP_STATIC);
    on_threads(3, [&](int) {
      uint32_t asid = 0;
      EXPECT_EQ(pd.open(zint_current_process::kName).call(zint_current_process::kGetAsid, &asid),
                0);
    });
    EXPECT_TRUE(pd.stop().clean()) << pd.log();
  }
  EXPECT_TRUE(eventually([&] { return census() == before; }));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Application, AFailedStartIsReportedWithThePdsLog) {
  const auto start = [](const apps::PdOptions& options) { return [=] { apps::Pd pd(options); }; };
  using testing::HasSubstr, testing::ThrowsMessage;
  EXPECT_THAT(start({.shell = "/no/such/shell"}),
              ThrowsMessage<apps::Error>(HasSubstr("/no/such/shell")));
  EXPECT_THAT(start({.shell = RAVIX_SHELL, .device = {.thread_groups = 13}}),
              ThrowsMessage<apps::Error>(HasSubstr("0x80000414")));
}

}  // namespace
}  // namespace ravix::test
