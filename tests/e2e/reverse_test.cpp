// Reverse invocations: through the application library's listener, and with one played by hand.
#include "modules/reverse.h"

#include <future>
#include <map>
#include <numeric>
#include <sstream>

#include "apps/log.h"
#include "apps/service.h"
#include "interfaces/zint_listener.h"
#include "pd_test.h"
#include "root/journal.h"
#include "wire/handles.h"
#include "wire/process_attributes.h"

namespace ravix::test {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

using Serve = std::function<int(uint32_t sc, apps::Arg* args)>;

class ReverseTest : public PdTest {
 protected:
  void offer(const std::string& name, Serve serve) {
    struct Served : apps::Service {
      explicit Served(Serve function) : serve(std::move(function)) {}
      int invoke(uint32_t sc, apps::Arg* args) override { return serve(sc, args); }
      Serve serve;
    };
    pd().services().offer(name, std::make_shared<Served>(std::move(serve)));
  }

  // Has the PD call method 2 of `handle` with one buffer each way.
  static int relay(const apps::Endpoint& module, uint32_t handle, apps::Input input,
                   apps::Output output) {
    return module.call(reverse::kRelay, {reverse::Target{handle, 0x02010100}, input}, {output});
  }
};

int invert(uint32_t, apps::Arg* args) {
  std::ranges::transform(buffer_of(args[0]), buffer_of(args[1]).begin(), std::bit_not());
  return OMN_SUCCESS;
}

TEST_F(ReverseTest, OpensCallsAndClosesTheApplicationsInterfaces) {
  const apps::Handle module = pd().open("reverse");
  EXPECT_EQ(module.call(reverse::kWaitForServices), 0);
  uint32_t handle = 1;
  EXPECT_EQ(module.call(reverse::kOpen, "apps_remotectl", &handle), 0);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(module.call(reverse::kOpen, "failing", &handle), OMN_ERR_LOADFAILED);

  offer("failing", [](uint32_t, apps::Arg*) -> int { throw apps::Error(2, "on purpose"); });
  ASSERT_EQ(module.call(reverse::kOpen, "failing", &handle), 0);
  EXPECT_EQ(relay(module, handle, {}, {}), 2);

  EXPECT_EQ(module.call(reverse::kClose, uint64_t{1} << 32 | handle), OMN_ERR_NOHANDLE);
  EXPECT_EQ(module.call(reverse::kClose, handle), 0);
  EXPECT_EQ(module.call(reverse::kClose, handle), OMN_ERR_NOTOPEN);
  EXPECT_EQ(relay(module, handle, {}, {}), OMN_ERR_BADHANDLE);
  // The root PD hears of requests only when the mode word asks for it.
  EXPECT_THAT(pd().journal().all<root::DebugPacket>(), testing::IsEmpty());
}

TEST_F(ReverseTest, EachOfSeveralCallersGetsItsOwnResult) {
  offer("invert", invert);
  const apps::Handle module = pd().open("reverse");
  uint32_t handle = 0;
  ASSERT_EQ(module.call(reverse::kOpen, "invert", &handle), 0);

  on_threads(6, [&](int thread) {
    // Around the edge of the listener's first window, and far beyond it.
    for (const size_t size : {0, 1, 7, 4083, 4084, 4085, 4089, 300'000, 16, 16, 16, 16}) {
      std::vector<uint8_t> input(size);
      std::iota(input.begin(), input.end(), thread * 40);
      std::vector<uint8_t> output(size + 1, 0xee);
      ASSERT_EQ(relay(module, handle, input, output), 0);

      for (uint8_t& byte : input) byte = ~byte;
      input.push_back(0);
      ASSERT_TRUE(input == output) << size << " bytes on thread " << thread;
    }
  });
}

// The scalars word, the primary input's words, and the sizes of the other buffers.
std::string shape_of(uint32_t sc, const apps::Arg* args) {
  std::ostringstream shape;
  shape << std::hex << sc << std::dec << ':';
  for (const uint32_t word : std::span(static_cast<const uint32_t*>(args->data), args->size / 4))
    shape << ' ' << word;
  for (uint32_t index = 1; index < REMOTE_SCALARS_BUFFERS(sc); ++index)
    shape << (index < REMOTE_SCALARS_INBUFS(sc) ? " i" : " o") << args[index].size;
  return shape.str();
}

TEST_F(ReverseTest, EveryStubSendsItsWireFormat) {
  auto shapes = std::make_shared<std::vector<std::string>>();
  const apps::Handle module = pd().open("reverse");
  for (const char* name : {"apps_std", "apps_mem"}) {
    offer(name, [shapes](uint32_t sc, apps::Arg* args) {
      shapes->push_back(shape_of(sc, args));
      return OMN_SUCCESS;
    });
  }
  ASSERT_EQ(module.call(reverse::kCallEveryStub), 0);
  stop();

  const std::vector<std::string> expected = {
      "30100: 1 2 i1 i2 o4", "1030100: 9 1 2 i1 i2 o4", "2010000: 9", "3010000: 9",
      "4010200: 9 6 o8 o6", "5020100: 9 6 i6 o8", "6010200: 9 6 o4 o6", "7020000: 9 6 i6",
      "8010100: 9 o4", "9010000: 9 8 2", "a010100: 9 o8", "b010000: 9", "c010100: 9 o4",
      "d010100: 9 o4", "e010000: 9", "f020000: 1 i1", "10020200: 1 7 i1 o4 o7",
      "11030000: 1 2 8 i1 i2", "12020000: 1 i1", "13050100: 1 2 3 4 i1 i2 i3 i4 o4",
      "14010200: 9 6 o4 o6", "15040300: 1 3 2 i1 i3 i8 o8 o7 o2", "16020100: 1 i1 o1",
      "17010000: 9", "18020000: 1 i1", "19010100: 9 o4", "1a020100: 1 i1 o8", "1b010000: 9 0",
      "1c010100: 9 0 o264", "1d020000: 1 8 i1", "1e020000: 1 i1", "1f020100: 31 1 i1 o96",
      "1f010000: 32 9 8", "1f030000: 33 1 2 i1 i2", "1f030100: 34 1 2 i1 i2 o8", "1f010000: 35 9",
      "1f050100: 36 1 2 3 4 i1 i2 i3 i4 o8",
      // apps_mem
      "10100: 1 2 3 4 5 o8", "1010000: 1 2", "2010100: 1 2 3 0 4 0 5 0 o16", "3010000: 1 0 2 0",
      "4010100: 1 2 o16", "5010000: 1 0 2 0", "6010000: 1 2 3", "7010000: 1 2"};
  EXPECT_THAT(*shapes, testing::ElementsAreArray(expected));
}

TEST_F(ReverseTest, FileStubsDoNotTrustTheApplication) {
  const apps::Handle module = pd().open("reverse");
  const auto answer_with = [&](uint8_t filler, int32_t first_word) {
    offer("apps_std", [=](uint32_t sc, apps::Arg* args) {
      const std::span outputs(args + REMOTE_SCALARS_INBUFS(sc), REMOTE_SCALARS_OUTBUFS(sc));
      for (const apps::Arg& output : outputs)
        std::ranges::fill(buffer_of(output), std::byte{filler});
      memcpy(buffer_of(outputs[0]).data(), &first_word, sizeof first_word);
      return OMN_SUCCESS;
    });
  };

  for (const auto& [count, result] :
       {std::pair{8, 0}, {9, OMN_ERR_BADSIZE}, {-1, OMN_ERR_BADSIZE}}) {
    answer_with(0, count);
    int32_t results[2];
    ASSERT_EQ(module.call(reverse::kTransfer, 8, &results[0], &results[1]), 0);
    EXPECT_THAT(results, ElementsAre(result, result)) << "count " << count;
  }

  // Texts without an end get one from the PD: an environment value and a line stay inside their
  // buffers.
  answer_with('x', 0);
  uint32_t lengths[4];
  ASSERT_EQ(module.call(reverse::kMeasureTexts, &lengths[0], &lengths[1], &lengths[2], &lengths[3]),
            0);
  EXPECT_THAT(lengths, ElementsAre(254, 3, 3, 3));
  EXPECT_EQ(module.call(reverse::kAskForPaths, 254), 0);
  EXPECT_EQ(module.call(reverse::kAskForPaths, 255), OMN_ERR_UNSUPPORTED);
}

TEST_F(ReverseTest, AFailedStubNamesItsMarshallingRoutine) {
  // The line waits for the error level's runtime bit.
  ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_ERROR)), 0);
  const apps::Handle module = pd().open("reverse");
  offer("apps_std", [](uint32_t, apps::Arg*) -> int { throw apps::Error(5, "on purpose"); });
  int32_t results[2];
  ASSERT_EQ(module.call(reverse::kTransfer, 8, &results[0], &results[1]), 0);
  EXPECT_THAT(results, ElementsAre(5, 5));
  stop();
  // fread and fwrite, each with a routine of its own.
  for (const char* line : {"ERROR 0x5: handle=0x1, scalar=0x4010200, method ID=4: _stub_method_3",
                           "ERROR 0x5: handle=0x1, scalar=0x5020100, method ID=5: _stub_method_4"})
    EXPECT_THAT(pd().log(), testing::HasSubstr(line));
}

// The test is the listener. Its PD's callers send "hello" and have room for 16 bytes.
class ListenerTest : public ReverseTest {
 protected:
  static constexpr uint32_t kHandle = 77;

  struct Request {
    uint32_t ctx;
    uint32_t handle;
    uint32_t sc;
    uint32_t stream_size;
  };
  struct Outcome {
    int result;
    std::string output;
  };

  void SetUp() override {
    listener_ = start({.mode = kModeDebugPackets, .listen = false}).endpoint(kListenerHandle);
    module_ = pd().open("reverse");
  }

  std::future<Outcome> call_in_reverse() {
    return std::async(std::launch::async, [this] {
      std::string output(16, '.');
      const int result = relay(module_, kHandle, "hello"s, output);
      return Outcome{result, output};
    });
  }

  int next2(uint32_t ctx, int32_t result, const std::string& answer, Request& request,
            std::string& window) {
    const uint32_t primary[] = {ctx, static_cast<uint32_t>(result),
                                static_cast<uint32_t>(answer.size()),
                                static_cast<uint32_t>(window.size())};
    return listener_.call(4, {primary, answer}, {request, window});
  }

  apps::Endpoint listener_;
  apps::Handle module_;
};

TEST_F(ListenerTest, HandsOutARequestInWindowsAndSurvivesWrongAnswers) {
  std::string rest(16, '.');
  uint32_t size = 0;
  const auto get_in_bufs2 = [&] {
    return listener_.call(5, {std::array<uint32_t, 3>{0, 8, 16}}, {size, rest});
  };
  EXPECT_EQ(get_in_bufs2(), OMN_ERR_BADITEM);

  std::future<Outcome> caller = call_in_reverse();
  Request request{};
  std::string window(8, '.');
  ASSERT_EQ(next2(0, 0, "", request, window), 0);
  EXPECT_EQ(request.handle, kHandle);
  EXPECT_EQ(request.sc, 0x02010100u);
  EXPECT_EQ(request.stream_size, 17u);
  EXPECT_EQ(window.substr(0, 4), "\5\0\0\0"s);
  EXPECT_EQ(get_in_bufs2(), 0);
  EXPECT_EQ(rest.substr(0, 9), "hello\20\0\0\0"s);
  EXPECT_EQ(size, 17u);

  const std::string good = "\20\0\0\0____0123456789abcdef"s;
  const std::string untouched(16, '.');
  const struct {
    const char* what;
    int32_t result;
    std::string answer;
    int seen;
  } cases[] = {
      {"good", 0, good, 0},
      {"the application's failure", 2, good, 2},
      {"wrong length", 0, "\17" + good.substr(1), OMN_ERR_BADRESPONSE},
      {"stream cut short", 0, good.substr(0, 23), OMN_ERR_BADRESPONSE},
      {"length word cut short", 0, "\20", OMN_ERR_BADRESPONSE},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    Request unused;
    EXPECT_EQ(next2(request.ctx + 1000, 0, good, unused, window), OMN_ERR_BADPARM);
    // The answer returns only with the next request.
    std::future<Outcome> answered = std::exchange(caller, call_in_reverse());
    ASSERT_EQ(next2(request.ctx, each.result, each.answer, request, window), 0);
    const Outcome outcome = answered.get();
    EXPECT_EQ(outcome.result, each.seen);
    EXPECT_EQ(outcome.output, each.seen == 0 ? "0123456789abcdef" : untouched);
  }

  std::map<uint32_t, int> packets;
  for (const auto& packet : pd().journal().all<root::DebugPacket>())
    packets[packet.type] += packet.bytes.size() == 48;
  EXPECT_THAT(packets, testing::IsSupersetOf({testing::Pair(2, 5), testing::Pair(3, 6)}));
  stop();
}

// The application library serves the remote-control interface with the same templates as the PD's
// stub, so this holds both ends of it against literal streams.
TEST_F(ListenerTest, TheRemoteControlStubsSendAndReadTheirLiteralFormat) {
  std::future<std::pair<int, uint32_t>> opening = std::async(std::launch::async, [this] {
    uint32_t handle = 0;
    const int result = module_.call(reverse::kOpen, "svc", &handle);
    return std::pair(result, handle);
  });
  Request open{};
  std::string window(64, '.');
  ASSERT_EQ(next2(0, 0, "", open, window), 0);
  // The primary input (the name's length with its NUL, the error text's room), the name, and the
  // room of the two outputs: the primary output and the error text.
  EXPECT_EQ(std::tuple(open.handle, open.sc, open.stream_size),
            std::tuple(kAppsRemotectlHandle, 0x00020200u, 36u));
  EXPECT_EQ(window.substr(0, 4), "\10\0\0\0"s);
  EXPECT_EQ(window.substr(8, 12), "\4\0\0\0\377\0\0\0\4\0\0\0"s);
  EXPECT_EQ(window.substr(24, 12), "svc\0\10\0\0\0\377\0\0\0"s);

  // The close waits for its turn until the open has its answer. The primary output holds the
  // handle and the application's own error.
  std::future<int> closing =
      std::async(std::launch::async, [this] { return module_.call(reverse::kClose, 0x1234); });
  const std::string opened =
      "\10\0\0\0____\x34\x12\0\0\0\0\0\0\377\0\0\0____"s + std::string(255, '\0');
  Request close{};
  ASSERT_EQ(next2(open.ctx, 0, opened, close, window), 0);
  EXPECT_EQ(opening.get(), std::pair(0, 0x1234u));
  // The primary input (the handle, the error text's room), and the room of the two outputs.
  EXPECT_EQ(std::tuple(close.handle, close.sc, close.stream_size),
            std::tuple(kAppsRemotectlHandle, 0x01010200u, 24u));
  EXPECT_EQ(window.substr(0, 4), "\10\0\0\0"s);
  EXPECT_EQ(window.substr(8, 16), "\x34\x12\0\0\377\0\0\0\4\0\0\0\377\0\0\0"s);

  // A refusal in the primary output comes with the call's success, and is the close's result.
  const std::string refused = "\4\0\0\0____\0\6\0\x80\377\0\0\0"s + std::string(255, '\0');
  std::future<Outcome> next = call_in_reverse();
  Request unused;
  ASSERT_EQ(next2(close.ctx, 0, refused, unused, window), 0);
  EXPECT_EQ(closing.get(), static_cast<int>(0x80000600));
  stop();
  EXPECT_THAT(next.get().result, testing::AnyOf(OMN_ERR_EXITING, OMN_ERR_NOPROCESS));
}

TEST_F(ListenerTest, AnExitFreesTheWaitingCallerAndEveryListener) {
  constexpr int kListeners = 4;
  std::atomic<int> ready = 0;
  std::atomic<int> served = 0;
  std::vector<std::future<int>> listeners;
  for (int index = 0; index < kListeners; ++index) {
    listeners.push_back(std::async(std::launch::async, [&] {
      EXPECT_EQ(listener_.call(zint_listener::kInit2), 0);
      ++ready;
      Request request;
      std::string window;
      int code;
      while ((code = next2(0, 0, "", request, window)) == 0) ++served;
      return code;
    }));
  }
  EXPECT_TRUE(eventually([&] { return ready == kListeners; }));
  std::future<Outcome> caller = call_in_reverse();
  EXPECT_TRUE(eventually([&] { return served > 0; }));

  stop();
  EXPECT_EQ(served, 1);
  // A call that had not reached its thread, or whose answer came too late, finds no process.
  const auto freed = testing::AnyOf(OMN_ERR_EXITING, OMN_ERR_NOPROCESS);
  EXPECT_THAT(caller.get().result, freed);
  for (std::future<int>& listener : listeners) EXPECT_THAT(listener.get(), freed);
}

}  // namespace
}  // namespace ravix::test
