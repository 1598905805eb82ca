// Packet queues between apps::Queue and a real module, and the signals beneath them.
#include <future>
#include <numeric>
#include <random>
#include <thread>

#include "apps/log.h"
#include "connection.h"
#include "interfaces/dspqueue_rpc.h"
#include "modules/signaller.h"
#include "queue_test.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using namespace queues;
using testing::HasSubstr;
using testing::Not;

// The parameter is the header's flags.
class Queues : public QueueTest, public testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override { start_module(); }

  apps::Queue create(uint32_t request_size = 1024, uint32_t response_size = 1024) {
    return pd().create_queue({request_size, response_size, GetParam()});
  }

  void stream_through(apps::Queue& queue, uint32_t count);
};

INSTANTIATE_TEST_SUITE_P(Flags, Queues, testing::Range(0u, 4u));

// The queues whose signals cross between the processors, so that the application raises them.
class CrossProcessorQueues : public Queues {};
INSTANTIATE_TEST_SUITE_P(Flags, CrossProcessorQueues,
                         testing::Values(kQueueCrossProcessorSignals,
                                         kQueueCrossProcessorSignals | kQueueWaitingCounters));

// Two of these make the same packets. The byte at offset n of the pool is n mod 256.
class PacketSource {
 public:
  explicit PacketSource(const apps::Buffer& pool) : pool_(pool) {}

  apps::Packet next() {
    message_.resize(below(4) == 0 ? below(9) : below(400));
    std::iota(message_.begin(), message_.end(), below(256));
    buffers_.resize(below(3) == 0 ? below(5) : 0);
    for (dspqueue_buffer& buffer : buffers_)
      buffer = reference_to(pool_, DSPQUEUE_BUFFER_FLAG_REF, below(1000), 1 + below(1000));
    return {message_, buffers_, below(256) << 8};
  }

 private:
  uint32_t below(uint32_t limit) { return random_() % limit; }

  const apps::Buffer& pool_;
  std::minstd_rand random_;
  std::vector<uint8_t> message_;
  std::vector<dspqueue_buffer> buffers_;
};

bool is_echo_of(const apps::Packet& got, const apps::Packet& sent) {
  const auto same_buffer = [](const dspqueue_buffer& ours, const dspqueue_buffer& theirs) {
    return theirs.fd == ours.fd && theirs.offset == ours.offset && theirs.size == ours.size &&
           theirs.ptr == ours.offset % 256;
  };
  return (got.flags & 0xff00) == sent.flags && std::ranges::equal(sent.message, got.message) &&
         std::ranges::equal(sent.buffers, got.buffers, same_buffer);
}

// Each side pauses now and then, so that all four waits really sleep. A lost wake-up is a time-out.
void Queues::stream_through(apps::Queue& queue, uint32_t count) {
  const apps::Buffer pool = pd().allocate(2000);
  std::iota(pool.as<uint8_t>().begin(), pool.as<uint8_t>().end(), 0);
  const apps::Mapping mapping(pool, RAVIX_MAP_FD);

  std::jthread writer([&] {
    PacketSource source(pool);
    for (uint32_t index = 0; index < count; ++index) {
      if (index % 97 == 0) std::this_thread::sleep_for(100us);
      ASSERT_EQ(queue.write(source.next(), kPatience), 0) << index;
    }
  });
  PacketSource source(pool);
  for (uint32_t index = 0; index < count; ++index) {
    if (index % 89 == 0) std::this_thread::sleep_for(100us);
    apps::Packet packet;
    ASSERT_EQ(queue.read(packet, kPatience), 0) << index;
    ASSERT_TRUE(is_echo_of(packet, source.next())) << index;
  }
  EXPECT_EQ(references_on(pool), 0);
}

TEST_P(Queues, AStreamIsEchoedInOrderByACallbackAndAgainByBlockingCalls) {
  constexpr uint32_t kCount = 2000;
  const apps::Queue bystander = create();
  apps::Queue queue = create(2048, 1104);

  ASSERT_EQ(module_.call(kImport, queue.id(), true), 0);
  stream_through(queue, kCount);
  ASSERT_EQ(module_.call(kClose), 0);

  ASSERT_EQ(module_.call(kImport, queue.id(), false), 0);
  std::jthread server([&] { EXPECT_EQ(module_.call(kEcho, kCount), 0); });
  stream_through(queue, kCount);
  if (HasFailure()) pd().kill();
  server.join();
  EXPECT_EQ(module_.call(kClose), 0);
  EXPECT_EQ(queue.destroy(), 0);
}

TEST_P(Queues, WaitsTimeOutOnBothSides) {
  apps::Queue queue = create(16, 16);
  ASSERT_EQ(module_.call(kImport, queue.id(), false), 0);
  apps::Packet packet;
  for (const uint32_t timeout : {0, 30, 2000}) {
    EXPECT_EQ(module_reads(timeout), int(0x8000040c));
    EXPECT_EQ(module_.call(kPeek, timeout, &found_), int(0x8000040c));
    EXPECT_EQ(queue.read(packet, timeout * 1us), OMN_ERR_TIMEOUT);
  }
  ASSERT_EQ(module_.call(kWrite, 0, 0, {}, {}), 0);
  ASSERT_EQ(queue.write({}), 0);
  EXPECT_EQ(module_.call(kWrite, 2000, 0, {}, {}), int(0x8000040c));
  EXPECT_EQ(queue.write({}, 2ms), OMN_ERR_TIMEOUT);
  EXPECT_EQ(queue.write({.message = packet.flags}), OMN_ERR_BADPARM) << "it can never fit";
  EXPECT_EQ(stat(7), (std::array{0u, 100u, 1000u, 1000u})[GetParam()]);
}

TEST_P(Queues, ACloseInterruptsWaitersAndTheQueueCanGoAtOnce) {
  apps::Queue queue = create(16, 16);
  ASSERT_EQ(module_.call(kImport, queue.id(), false), 0);
  ASSERT_EQ(module_.call(kWrite, 0, 0, {}, {}), 0);
  ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_RUNTIME_MEDIUM)), 0);
  constexpr uint32_t kForever = DSPQUEUE_TIMEOUT_NONE;
  auto reader = std::async(std::launch::async, [&] { return module_reads(kForever); });
  auto writer =
      std::async(std::launch::async, [&] { return module_.call(kWrite, kForever, 0, {}, {}); });
  // Their first attempts show that both are inside.
  EXPECT_TRUE(logs("dspqueue_read_noblock: ") && logs("dspqueue_write_noblock: "));

  EXPECT_EQ(module_.call(kClose), 0);
  EXPECT_EQ(queue.destroy(), 0);
  EXPECT_EQ(reader.get(), 0x2e);
  EXPECT_EQ(writer.get(), 0x2e);
}

// Nobody closes the queue: the PD's exit ends the waits as a close would, without a limit or with
// one of some 71 minutes, and then the PD goes. The peek waits for the read to leave.
TEST_P(Queues, AnExitEndsWaitsAsACloseWould) {
  for (const uint32_t limit : {DSPQUEUE_TIMEOUT_NONE, DSPQUEUE_TIMEOUT_NONE - 1}) {
    SCOPED_TRACE(limit);
    start_module();
    apps::Queue queue = create(16, 16);
    ASSERT_EQ(module_.call(kImport, queue.id(), false), 0);
    ASSERT_EQ(module_.call(kWrite, 0, 0, {}, {}), 0);
    ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_RUNTIME_MEDIUM)), 0);
    auto reader = std::async(std::launch::async, [&] { return module_reads(limit); });
    auto writer =
        std::async(std::launch::async, [&] { return module_.call(kWrite, limit, 0, {}, {}); });
    EXPECT_TRUE(logs("dspqueue_read_noblock: ") && logs("dspqueue_write_noblock: "));
    auto peeker = std::async(std::launch::async, [&] {
      Summary found;
      return module_.call(kPeek, limit, &found);
    });
    EXPECT_TRUE(logs("dspqueue_peek: "));

    stop();  // fails unless the PD exits by itself
    EXPECT_EQ(reader.get(), 0x2e);
    EXPECT_EQ(writer.get(), 0x2e);
    EXPECT_EQ(peeker.get(), 0x2e);
  }
}

// The job waits in a read, and the module's thread waits for the job.
TEST_P(Queues, AnExitEndsAPoolJobsWaitAndSoTheCollectThatAwaitsIt) {
  for (const uint32_t limit : {DSPQUEUE_TIMEOUT_NONE, DSPQUEUE_TIMEOUT_NONE - 1}) {
    SCOPED_TRACE(limit);
    start_module();
    apps::Queue queue = create(16, 16);
    ASSERT_EQ(module_.call(kImport, queue.id(), false), 0);
    ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_RUNTIME_MEDIUM)), 0);
    auto collector =
        std::async(std::launch::async, [&] { return module_.call(kReadInPool, limit); });
    EXPECT_TRUE(logs("dspqueue_read_noblock: "));

    stop();
    EXPECT_EQ(collector.get(), 0x2e);
  }
}

// The callback is stuck on a full ring while more requests, and their signal, arrive.
TEST_P(Queues, ACloseEndsTheCallbackThreadCleanlyWithASignalPending) {
  apps::Queue queue = create(1024, 16);
  ASSERT_EQ(module_.call(kImport, queue.id(), true), 0);
  for (int packet = 0; packet < 2; ++packet) ASSERT_EQ(queue.write({}), 0);
  ASSERT_TRUE(eventually([&] { return stat(1) == 0; }));
  ASSERT_EQ(queue.write({}), 0);

  ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_RUNTIME_HIGH)), 0);
  EXPECT_EQ(module_.call(kClose), 0);
  EXPECT_THAT(pd().log(), HasSubstr("Queue 0 exit callback thread"));
  EXPECT_THAT(pd().log(), Not(HasSubstr("wait_signal")));
}

// As above, but nobody closes the queue: the exit ends the callback's write.
TEST_P(Queues, AnExitEndsTheCallbacksWriteToAFullRing) {
  apps::Queue queue = create(1024, 16);
  ASSERT_EQ(module_.call(kImport, queue.id(), true), 0);
  for (int packet = 0; packet < 2; ++packet) ASSERT_EQ(queue.write({}), 0);
  ASSERT_TRUE(eventually([&] { return stat(1) == 0; }));
  ASSERT_EQ(queue.write({}), 0);
  stop();
}

TEST_P(Queues, TheApplicationGetsTheLastPacketsOfADeadPdAndThenAnError) {
  apps::Queue queue = create();
  ASSERT_EQ(module_.call(kImport, queue.id(), false), 0);
  ASSERT_EQ(module_.call(kWakeEarly, 50, 0), 0);
  ASSERT_EQ(module_.call(kWrite, 0, 0x100, {}, {}), 0);
  std::jthread reader([&] {
    apps::Packet packet;
    EXPECT_EQ(queue.read(packet), 0);
    EXPECT_EQ(packet.flags, 0x110u);
    EXPECT_EQ(queue.read(packet, std::chrono::microseconds::max()), OMN_ERR_NOPROCESS);
  });
  expect_unclean_exit();
  pd().kill();
}

TEST_P(Queues, SixtyFourFitAnIndexIsReusedAndThePdExitsWithThemOpen) {
  std::vector<apps::Queue> all;
  for (int index = 0; index < 64; ++index) all.push_back(create());
  EXPECT_EQ(error_of([&] { create(); }), OMN_ERR_LIMIT);

  for (int round = 0; round < 2; ++round) {
    apps::Queue& last = all.back();
    ASSERT_EQ(module_.call(kImport, last.id(), true), 0);
    EXPECT_TRUE(last.is_imported());
    EXPECT_EQ(last.destroy(), OMN_ERR_BADPARM);
    apps::Packet packet;
    ASSERT_EQ(last.wake_early(100us), 0);
    ASSERT_EQ(last.write({}), 0);
    ASSERT_EQ(last.read(packet, kPatience), 0);
    ASSERT_EQ(module_.call(kClose), 0);
    ASSERT_EQ(last.destroy(), 0);
    last = create();
  }
  ASSERT_EQ(module_.call(kImport, all.front().id(), false), 0);
  stop();
}

// Each callback thread counts toward the device's limit on the PD's threads until its queue is
// closed: were one not given back, a few rounds would use up the PD's room for good.
TEST_P(Queues, ACallbackThreadGivesItsPlaceBackWhenItsQueueCloses) {
  constexpr uint32_t kThreadLimit = 16;
  start_module({.device = {.max_threads = kThreadLimit}});
  for (uint32_t round = 0; round < 3 * kThreadLimit; ++round) {
    apps::Queue queue = create();
    ASSERT_EQ(module_.call(kImport, queue.id(), true), 0) << round;
    apps::Packet packet;
    ASSERT_EQ(queue.write({}), 0) << round;
    ASSERT_EQ(queue.read(packet, kPatience), 0) << round;
    ASSERT_EQ(module_.call(kClose), 0) << round;
    ASSERT_EQ(queue.destroy(), 0) << round;
  }
}

// The application library uses signals only for its queues, so this reaches under it.
struct ChannelOf : apps::Endpoint {
  transport::Channel& get() const { return connection_->memory().channel(); }
};

// Reads, peeks and writes with short limits wait again and again as they time out, so that some
// begin while the exit is under way. None may hold it, and none that the exit reached may succeed.
TEST_P(Queues, AnExitEndsWaitsThatBeginDuringIt) {
  apps::Queue queue = create(16, 16);
  ASSERT_EQ(module_.call(kImport, queue.id(), false), 0);
  ASSERT_EQ(module_.call(kWrite, 0, 0, {}, {}), 0);
  constexpr int kTimedOut = int(0x8000040c);
  constexpr std::array kLimits{0u, 1u, 100u, 3000u};
  std::array<std::atomic<int>, 3 * kLimits.size()> rounds{};
  std::vector<std::future<int>> waits;
  for (const uint32_t limit : kLimits) {
    const auto launch = [&](std::function<int()> wait) {
      std::atomic<int>& count = rounds[waits.size()];
      waits.push_back(std::async(std::launch::async, [&count, wait] {
        int code = kTimedOut;
        for (; code == kTimedOut; ++count) code = wait();
        return code;
      }));
    };
    launch([this, limit] { return module_reads(limit); });
    launch([this, limit] {
      Summary found;
      return module_.call(kPeek, limit, &found);
    });
    launch([this, limit] { return module_.call(kWrite, limit, 0, {}, {}); });
  }
  // Only the stop ends these threads, so a failure here must not skip it.
  EXPECT_TRUE(eventually([&] {
    return std::all_of(rounds.begin(), rounds.end(), [](auto& count) { return count >= 2; });
  }));

  stop();
  const auto ended = testing::AnyOf(0x2e, OMN_ERR_EXITING, OMN_ERR_NOPROCESS);
  for (auto& wait : waits) EXPECT_THAT(wait.get(), ended);
}

// The exit arrives while queues come and go, with a module's read waiting on each.
TEST_P(Queues, AnExitDuringImportsAndClosesEndsInOrder) {
  std::atomic<int> rounds = 0;
  std::jthread churn([&] {
    try {
      for (;; ++rounds) {
        apps::Queue queue = create(16, 16);
        if (module_.call(kImport, queue.id(), false) != 0) return;
        auto reader = std::async(std::launch::async, [&] { return module_reads(100000); });
        if (module_.call(kClose) != 0) return;
        reader.wait();
        if (queue.destroy() != 0) return;
      }
    } catch (const apps::Error&) {
    }
  });
  EXPECT_TRUE(eventually([&] { return rounds >= 20; }));  // and only the stop ends the churn
  stop();
}

// The application raises the signal that a cross-processor read waits for, from several threads
// and as fast as it can, with nothing to read. A pending signal comes first, and the read tries
// again; yet the exit ends it.
TEST_P(CrossProcessorQueues, AnExitEndsAWaitThatAStormOfSignalsKeepsWaking) {
  apps::Queue queue = create(16, 16);
  ASSERT_EQ(module_.call(kImport, queue.id(), false), 0);
  ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_RUNTIME_MEDIUM)), 0);
  auto reader = std::async(std::launch::async, [&] { return module_reads(DSPQUEUE_TIMEOUT_NONE); });
  ASSERT_TRUE(logs("dspqueue_read_noblock: "));
  transport::Channel& channel = ChannelOf{module_}.get();
  const uint32_t id = QUEUE_SIGNAL(queue_index(queue.id()), DSPQUEUE_SIGNAL_REQ_PACKET);
  std::atomic<bool> storming = true;
  std::vector<std::jthread> storm;
  for (int thread = 0; thread < 4; ++thread) {
    storm.emplace_back([&] {
      while (storming) channel.signals_to_pd.raise(id);
    });
  }
  EXPECT_TRUE(logs(" signal 0 completed"));  // not ASSERT: the stop must come

  stop();
  storming = false;
  EXPECT_EQ(reader.get(), 0x2e);
}

using Signals = PdTest;

TEST_F(Signals, CrossEachWayAndAreKeptWhenEarly) {
  const apps::Handle module = pd().open(signaller::kName);
  transport::Channel& channel = ChannelOf{module}.get();
  for (const uint32_t id : {5, 1023}) ASSERT_EQ(module.call(signaller::kCreate, id), 0);

  // The second has long arrived by the time that the first has been waited for.
  for (const uint32_t id : {1023, 5}) channel.signals_to_pd.raise(id);
  EXPECT_EQ(module.call(signaller::kWait, 5, DSPQUEUE_TIMEOUT_NONE), 0);
  EXPECT_EQ(module.call(signaller::kWait, 1023, DSPQUEUE_TIMEOUT_NONE), 0);
  EXPECT_EQ(module.call(signaller::kWait, 1023, 200), OMN_ERR_TIMEOUT);

  // Nobody takes them, and yet no send waits.
  for (int round = 0; round < 100; ++round) ASSERT_EQ(module.call(signaller::kSignal, 1023), 0);
  EXPECT_FALSE(channel.signals_to_application[5].take());
  EXPECT_TRUE(channel.signals_to_application[1023].take());
  EXPECT_FALSE(channel.signals_to_application[1023].take());
}

// Without a limit, or with one of some 71 minutes.
TEST_F(Signals, AnExitEndsAWaitAsADestroyWould) {
  for (const uint32_t limit : {DSPQUEUE_TIMEOUT_NONE, DSPQUEUE_TIMEOUT_NONE - 1}) {
    SCOPED_TRACE(limit);
    const apps::Handle module = start().open(signaller::kName);
    ASSERT_EQ(module.call(signaller::kCreate, 7), 0);
    ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_RUNTIME_MEDIUM)), 0);
    auto wait =
        std::async(std::launch::async, [&] { return module.call(signaller::kWait, 7, limit); });
    ASSERT_TRUE(logs("Wait for signal 7"));
    stop();
    EXPECT_EQ(wait.get(), 0x2e);
  }
}

// Many threads wait for news while another cancels a wait each time one has ended, so sleepers come
// and go beside each wait: every wait ends with news or a cancellation, none as if the PD exited.
TEST_F(Signals, WaitsForNewsEndWithNewsOrACancellationWhileThePdRuns) {
  constexpr int kWaiters = 24;  // fewer than the PD starts threads for at once
  constexpr int kWaitsEach = 150;
  const apps::Handle rpc = pd().open(dspqueue_rpc::kUri);
  std::atomic<int> ended = 0;
  std::atomic<int> misread = 0;
  on_threads(kWaiters + 1, [&](int index) {
    if (index == kWaiters) {
      // Some wait takes each cancellation, so the count moves on after it.
      for (int cancelled_at = -1, now; (now = ended) < kWaiters * kWaitsEach;) {
        if (std::exchange(cancelled_at, now) == now) continue;
        ASSERT_EQ(rpc.call(dspqueue_rpc::kCancelWaitSignal), 0);
      }
      return;
    }
    for (int wait = 0; wait < kWaitsEach; ++wait) {
      uint32_t signal = 0;
      const int code = rpc.call(dspqueue_rpc::kWaitSignal, &signal);
      misread +=
          code != 0 || (signal != dspqueue_rpc::kSignalled && signal != dspqueue_rpc::kCancelled);
      ++ended;
    }
  });
  EXPECT_EQ(misread, 0);
  EXPECT_TRUE(pd().running());
}

// A client of its own, which unlike the application library never cancels its wait for news.
TEST_F(Signals, AnExitEndsAWaitForNewsThatNobodyCancelled) {
  const apps::Handle rpc = pd().open(dspqueue_rpc::kUri);
  ASSERT_EQ(apps::set_runtime_logging(pd(), apps::level_bit(ZAL_LOG_RUNTIME_MEDIUM)), 0);
  auto wait = std::async(std::launch::async, [&] {
    uint32_t signal = 0;
    return rpc.call(dspqueue_rpc::kWaitSignal, &signal);
  });
  ASSERT_TRUE(logs("Wait signal"));
  stop();  // fails unless the PD exits by itself, before its patience runs out
  EXPECT_EQ(wait.get(), OMN_ERR_EXITING);
}

}  // namespace
}  // namespace ravix::test
