// Log lines on their way to the application, by the slot queue and by the shared ring.
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>

#include "apps/log.h"
#include "interfaces/zint_current_process.h"
#include "interfaces/zintmsgd.h"
#include "modules/borrower.h"
#include "modules/talker.h"
#include "pd_test.h"
#include "wire/handles.h"

namespace ravix::test {
namespace {

using namespace std::string_literals;
using apps::level_bit;
using apps::LogForwarding;
using apps::SharedRing;
using apps::SlotQueue;
using testing::Contains;
using testing::EndsWith;
using testing::HasSubstr;

constexpr uint32_t kFlags = 0x80000000;
constexpr uint32_t kOnlyFatal = level_bit(ZAL_LOG_FATAL);

std::vector<int> first_numbers(int count) {
  std::vector<int> numbers(count);
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}

class LogForwardingTest : public PdTest {
 protected:
  void SetUp() override {
    talker_.emplace(pd().open(talker::kName));
    control_ = pd().endpoint(kZintmsgd1Handle);
    await_start_up();
  }

  // The last lines of the PD's own start-up threads, which would otherwise take slots and records
  // that a test counts on.
  void await_start_up() {
    for (const char* line : {"exception_handler started", "dlopen_ex failed for oemconfig.so"})
      ASSERT_TRUE(logs(line)) << line;
  }

  void TearDown() override {
    open_gate();
    talker_.reset();
    PdTest::TearDown();
  }

  // It keeps each line, and at one that ends in "hold" waits for open_gate().
  apps::LogCallback collector() {
    return [this](const apps::ForwardedLine& line) {
      std::unique_lock lock(mutex_);
      lines_.push_back(line.text);
      lock.unlock();
      if (!line.text.ends_with("hold")) return;
      holding_ = true;
      gate_open_.wait(false);
    };
  }

  void hold_the_reader() {
    say("hold");
    ASSERT_TRUE(eventually([&] { return holding_.load(); }));
  }

  void open_gate() {
    gate_open_ = true;
    gate_open_.notify_all();
  }

  void say(const std::string& message, uint32_t level = ZAL_LOG_FATAL) {
    ASSERT_EQ(talker_->call(talker::kSay, level, "talk.c", 1, message.c_str()), 0);
  }

  std::vector<std::string> lines() {
    const std::scoped_lock lock(mutex_);
    return lines_;
  }

  // The numbers of a speaker's lines, as they came.
  std::vector<int> heard_from(int speaker) {
    const std::string start = "talk " + std::to_string(speaker) + " ";
    std::vector<int> numbers;
    for (const std::string& line : lines()) {
      if (const size_t at = line.find(start); at != line.npos)
        numbers.push_back(std::stoi(line.substr(at + start.size())));
    }
    return numbers;
  }

  // New threads log with every runtime level on, and make reverse calls of their own in between.
  // Gives the number of their lines that did not come.
  int expect_a_flood_in_order(auto way) {
    constexpr int kSpeakers = 4;
    constexpr int kLines = 750;
    const apps::Handle lender = pd().open(borrower::kName);
    {
      const LogForwarding forwarding(pd(), way, collector());
      EXPECT_EQ(apps::set_runtime_logging(pd(), 0x7fffffff), 0);
      on_threads(kSpeakers + 1, [&](int index) {
        if (index < kSpeakers) {
          EXPECT_EQ(talker_->call(talker::kCount, index, kLines), 0);
          return;
        }
        for (int round = 0; round < 10; ++round) {
          uint32_t name = 0;
          EXPECT_EQ(lender.call(borrower::kBorrow32, 0, 4096, &name), 0);
          EXPECT_EQ(lender.call(borrower::kGiveBack32, name), 0);
        }
      });
    }
    int missing = 0;
    for (int speaker = 0; speaker < kSpeakers; ++speaker) {
      const std::vector<int> heard = heard_from(speaker);
      EXPECT_TRUE(std::ranges::adjacent_find(heard, std::greater_equal{}) == heard.end() &&
                  (heard.empty() || (heard.front() >= 0 && heard.back() < kLines)))
          << "speaker " << speaker << testing::PrintToString(heard);
      missing += kLines - static_cast<int>(heard.size());
    }
    return missing;
  }

  // The lines that the slot queue dropped, as its worker tells when it ends.
  int reported_drops() {
    constexpr std::string_view kReport = "Failed to push ";
    if (!logs(kReport)) return 0;
    const std::string log = pd().log();
    return std::stoi(log.substr(log.rfind(kReport) + kReport.size()));
  }

  // Fills the queue behind a held line, and then has another thread log.
  std::future<int> start_a_blocked_writer() {
    hold_the_reader();
    EXPECT_EQ(talker_->call(talker::kCountUnderLock, 100), 0);
    return std::async(std::launch::async, [&] { return talker_->call(talker::kCount, 1, 50); });
  }

  std::optional<apps::Handle> talker_;
  apps::Endpoint control_;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<bool> holding_ = false;
  std::atomic<bool> gate_open_ = false;
};

// While another thread's reverse call holds the worker back, a full queue drops what comes.
TEST_F(LogForwardingTest, AFloodArrivesInOrderByTheSlotQueueAndWhatItDropsIsCounted) {
  const int missing = expect_a_flood_in_order(SlotQueue{});
  EXPECT_EQ(lines().back(), "Logcat processing thread exiting");
  if (missing != 0) {
    EXPECT_GE(reported_drops(), missing);
  }
}

TEST_F(LogForwardingTest, AFloodArrivesInOrderByTheRing) {
  EXPECT_EQ(expect_a_flood_in_order(SharedRing{.size = 1 << 20}), 0);
}

TEST_F(LogForwardingTest, ARecordHasItsWireFormatAndItsTextsAreCut) {
  struct Recorder : apps::Service {
    int invoke(uint32_t sc, apps::Arg* args) override {
      EXPECT_EQ(sc, 0x00020000u);
      records.emplace_back(static_cast<const char*>(args[1].data), args[1].size);
      return 0;
    }
    std::vector<std::string> records;
  };
  const auto recorder = std::make_shared<Recorder>();
  pd().services().offer("zintmsgd_apps", recorder);

  ASSERT_EQ(control_.invoke(0x02000000), 0);
  // More lines without a file than there are slots.
  for (int n = 0; n < 40; ++n)
    ASSERT_EQ(talker_->call(talker::kSay, ZAL_LOG_FORWARD_ONLY, "", 1, "dropped"), 0);
  const std::string file(40, 'f');
  const std::string message(230, 'm');
  ASSERT_EQ(talker_->call(talker::kSay, 4, file.c_str(), 0x10203, message.c_str()), 0);
  ASSERT_EQ(control_.invoke(0x03000000), 0);
  talker_.reset();
  stop();

  ASSERT_EQ(recorder->records.size(), 2u);
  const std::string& record = recorder->records[0];
  EXPECT_EQ(record.substr(0, 6), "\4\0\0\0\3\2"s);
  EXPECT_EQ(record.substr(8),
            "\5\0ZINT\0\0"s + message.substr(0, 211) + '\0' + file.substr(0, 29) + '\0');
  EXPECT_EQ(recorder->records[1],
            std::string(16, '\0') + "Logcat processing thread exiting" + std::string(210, '\0'));
}

TEST_F(LogForwardingTest, AFullQueueHoldsWritersBackButNotThoseThatItDependsOn) {
  ASSERT_EQ(apps::set_runtime_logging(pd(), apps::kRuntimeLevels, {"talker."}), 0);
  {
    const LogForwarding forwarding(pd(), SlotQueue{.slots = 4}, collector());
    std::future<int> writer = start_a_blocked_writer();
    open_gate();
    EXPECT_EQ(writer.get(), 0);
  }
  EXPECT_EQ(heard_from(0), first_numbers(3));
  EXPECT_EQ(heard_from(1), first_numbers(50));
  EXPECT_THAT(lines(), testing::Not(Contains(HasSubstr("woke up with message"))));
}

TEST_F(LogForwardingTest, AListenerThatLogsIntoAFullQueueGoesOn) {
  // The callback runs on the listener's thread while the only slot is in use. Its call must end
  // while the queue is still on, since stopping the queue frees every writer.
  std::atomic<int> answer = 0;
  {
    const LogForwarding forwarding(pd(), SlotQueue{.slots = 1}, [&](const auto& line) {
      if (line.text == "now") answer = talker_->call(talker::kCount, 0, 10) + 1;
    });
    say("now");
    EXPECT_TRUE(eventually([&] { return answer != 0; }));
  }
  EXPECT_EQ(answer, 1);
}

// Answers each call of the service that it stands in for on a thread of its own, as a service with
// a pool of workers does. Such an answer calls into the PD while the PD's caller holds the
// listener.
struct AnsweredElsewhere : apps::Service {
  int invoke(uint32_t sc, apps::Arg* args) override {
    return std::async(std::launch::async, [&] { return inner->invoke(sc, args); }).get();
  }
  std::shared_ptr<apps::Service> inner;
};

TEST_F(LogForwardingTest, LoansAnsweredFromTheLendersOwnThreadsGoOnWhileTheQueueIsFull) {
  const auto lender = std::make_shared<AnsweredElsewhere>();
  lender->inner = pd().services().offer("apps_mem", lender);
  const apps::Handle borrower = pd().open(borrower::kName);
  ASSERT_EQ(apps::set_runtime_logging(pd(), 0x7fffffff), 0);
  const LogForwarding forwarding(pd(), SlotQueue{.slots = 2}, collector());

  constexpr int kSpeakers = 4;
  constexpr int kLoans = 20;
  std::atomic<int> loans = 0;
  auto work = std::async(std::launch::async, [&] {
    on_threads(kSpeakers + 1, [&](int index) {
      if (index < kSpeakers) {
        EXPECT_EQ(talker_->call(talker::kCount, index, 500), 0);
        return;
      }
      for (int round = 0; round < kLoans; ++round) {
        uint32_t name = 0;
        if (borrower.call(borrower::kBorrow32, 0, 4096, &name) == 0 &&
            borrower.call(borrower::kGiveBack32, name) == 0)
          ++loans;
      }
    });
  });
  EXPECT_EQ(work.wait_for(kPatience), std::future_status::ready) << "the PD hangs";
  // The exit ends the PD even when it hangs, and then the calls end too.
  stop();
  work.wait();
  EXPECT_EQ(loans, kLoans);
}

TEST_F(LogForwardingTest, AnExitEndsBothWaysAndTheRingOutlivesIt) {
  const LogForwarding queue(pd(), SlotQueue{.slots = 2}, collector());
  say("before the ring");
  const LogForwarding ring(pd(), SharedRing{}, collector());
  hold_the_reader();
  say("unread at the exit");
  EXPECT_EQ(
      pd().endpoint(kCurrentProcess1Handle).call(idl::in_session(zint_current_process::kExit)), 0);
  EXPECT_TRUE(pd().wait().clean());
  open_gate();
  EXPECT_TRUE(eventually(
      [&] { return testing::Value(lines(), Contains(EndsWith(" unread at the exit"))); }));
  // The exit refuses the calls that return both buffers. Each mapping is let go once all the same.
  EXPECT_THAT(pd().log(), testing::Not(HasSubstr("mmap_release failed")));
}

TEST_F(LogForwardingTest, AnExitFreesAWriterThatWaitsForASlot) {
  const LogForwarding queue(pd(), SlotQueue{.slots = 4}, collector());
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  // Its thread is made now: that is logged, and later the log will be full.
  std::promise<void> has_thread;
  std::jthread exiter([&] {
    uint32_t id = 0;
    EXPECT_EQ(control.call(idl::in_session(zint_current_process::kGetAsid), &id), 0);
    has_thread.set_value();
    // The held line and three more fill the queue; the diagnostic log gets each after the queue
    // has.
    EXPECT_TRUE(logs("talk 1 6"));
    control.call(idl::in_session(zint_current_process::kExit));
  });
  has_thread.get_future().wait();
  hold_the_reader();
  talker_->call(talker::kCount, 1, 50);
  EXPECT_TRUE(pd().wait().clean());
  open_gate();
}

// The exit's own thread logs before it marks the process as exiting: with a timeline, that it ends
// the timeline. That line comes to a full queue whose reader does not answer.
TEST_F(LogForwardingTest, TheExitDoesNotWaitForASlot) {
  talker_.reset();
  start({.device = {.debug_fuse = true}, .timeline_records = 16});
  talker_.emplace(pd().open(talker::kName));
  await_start_up();
  ASSERT_EQ(apps::set_runtime_logging(pd(), apps::kRuntimeLevels, {"exit."}), 0);
  const LogForwarding queue(pd(), SlotQueue{.slots = 2}, collector());
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  // Its thread is made now, while that can still be logged.
  std::promise<void> has_thread;
  std::promise<void> full;
  auto exited = std::async(std::launch::async, [&] {
    uint32_t id = 0;
    EXPECT_EQ(control.call(idl::in_session(zint_current_process::kGetAsid), &id), 0);
    has_thread.set_value();
    full.get_future().wait();
    control.call(idl::in_session(zint_current_process::kExit));
    return pd().wait().clean();
  });
  has_thread.get_future().wait();
  hold_the_reader();
  EXPECT_EQ(talker_->call(talker::kCountUnderLock, 10), 0);
  full.set_value();
  EXPECT_EQ(exited.wait_for(kPatience), std::future_status::ready) << "the exit waits";
  open_gate();
  EXPECT_TRUE(exited.get());
}

TEST_F(LogForwardingTest, TheCrashHandlerDoesNotWaitForAStuckApplication) {
  const LogForwarding queue(pd(), SlotQueue{.slots = 1}, collector());
  hold_the_reader();
  const uint64_t lent = pd().lent_bytes();
  EXPECT_EQ(talker_->call(talker::kActAsCrashHandler), 0);
  EXPECT_EQ(pd().lent_bytes(), lent);
  open_gate();
}

TEST_F(LogForwardingTest, RefusesBuffersThatCannotWork) {
  const apps::Handle plain = pd().open("zintmsgd_zint");
  uint32_t narrow = 0;
  uint64_t wide = 0;
  for (const int32_t size : {-1, 0, 257})
    EXPECT_EQ(plain.call(zintmsgd_zint::kInit, 0, kFlags, 0, size, &narrow), OMN_ERR_BADPARM);
  for (const int64_t size : {-1L, 0L, 4L, 1L << 32})
    EXPECT_EQ(control_.call(zintmsgd_zint1::kInit3, 0, kFlags, 1, size, &wide), OMN_ERR_BADPARM);
  EXPECT_EQ(plain.call(zintmsgd_zint::kInit, 0, 0, 0, 8192, &narrow), OMN_ERR_BADPARM);
  EXPECT_EQ(control_.call(zintmsgd_zint1::kInit3, 0, 0, 1, 8192, &wide), OMN_ERR_BADPARM);

  wide = 1;
  EXPECT_EQ(control_.call(zintmsgd_zint1::kWait, &wide), 0);
  EXPECT_EQ(wide, 0u);
  EXPECT_EQ(plain.call(zintmsgd_zint::kDeinit), 0);
}

TEST_F(LogForwardingTest, StartsAgainAfterAFailureOrAStopAndReturnsItsBuffer) {
  const auto start_twice = [&](auto way, const std::string& name) {
    const uint64_t lent = pd().lent_bytes();
    pd().limit_lending(lent);
    EXPECT_EQ(error_of([&] { LogForwarding(pd(), way, collector()); }), OMN_ERR_NOINSTANCE);
    pd().limit_lending(UINT64_MAX);
    for (const std::string& text : {name + " once", name + " again"}) {
      {
        const LogForwarding forwarding(pd(), way, collector());
        say(text);
      }
      EXPECT_THAT(lines(), Contains(EndsWith(text)));
      EXPECT_EQ(pd().lent_bytes(), lent);
    }
  };
  start_twice(SlotQueue{}, "queue");
  start_twice(SharedRing{}, "ring");
}

TEST_F(LogForwardingTest, TheRingWrapsFiltersAndDistrustsItsOffsetWord) {
  // The offset word, at 101, is not aligned.
  const uint32_t request[] = {0, kFlags, kOnlyFatal, 0, 105, 0};
  uint64_t address = 0;
  ASSERT_EQ(control_.call(4, {request}, {address}), 0);
  const apps::Buffer memory = pd().loan_at(address);
  char* const ring = memory.as<char>().data();
  const auto write_at = [&](uint32_t offset, const std::string& text) {
    memcpy(ring + 101, &offset, 4);
    EXPECT_EQ(talker_->call(talker::kWriteRaw, text.c_str()), 0);
    memcpy(&offset, ring + 101, 4);
    return offset;
  };

  EXPECT_EQ(write_at(97, "abcdef"), 3u);
  EXPECT_EQ(std::string(ring + 97, 4) + ring, "abcdef");
  for (const uint32_t wild : {101u, 0xfffffff0u}) EXPECT_EQ(write_at(wild, "xyz"), 4u);
  EXPECT_STREQ(ring, "xyz");

  EXPECT_EQ(talker_->call(talker::kWriteRaw, std::string(100, 'x').c_str()), OMN_ERR_BADSIZE);
  say(std::string(100, 'x'));
  for (const uint32_t level : {3u, 32u + 4u}) say("filtered", level);
  uint64_t bytes = 0;
  EXPECT_EQ(control_.call(5, {}, {bytes}), 0);
  EXPECT_EQ(bytes, 7u + 4 + 4);

  uint32_t filter = 0;
  EXPECT_EQ(talker_->call(talker::kGetFilter, &filter), 0);
  EXPECT_EQ(filter, kOnlyFatal);
}

// Only the ring has a filter; a failure leaves the caller's word alone.
TEST_F(LogForwardingTest, TellsTheFilterOnlyWhileTheRingIsOnWithOne) {
  uint32_t filter = 0;
  const auto ask = [&] { return talker_->call(talker::kGetFilter, &filter); };
  EXPECT_EQ(ask(), OMN_ERR_EXITING);
  {
    const LogForwarding queue(pd(), SlotQueue{}, collector());
    EXPECT_EQ(ask(), OMN_ERR_NOINSTANCE);
  }
  for (const auto& [set, code] : {std::pair{0u, OMN_ERR_BADSTATE}, {kOnlyFatal, OMN_SUCCESS}}) {
    const LogForwarding ring(pd(), SharedRing{.filter = set}, collector());
    EXPECT_EQ(ask(), code) << "filter " << set;
  }
  EXPECT_EQ(filter, kOnlyFatal);
  EXPECT_EQ(ask(), OMN_ERR_EXITING);
}

TEST_F(LogForwardingTest, AFilteredLineWhoseCodeIsFatalCrashesThePdWithItsReason) {
  // Only the talker logs at this level, so no other thread crashes first.
  constexpr uint32_t kUnusedLevel = 7;
  const uint32_t codes[] = {0x80000410};
  const apps::Endpoint process = pd().endpoint(kCurrentProcess1Handle);
  ASSERT_EQ(process.call(zint_current_process1::kPanicErrCodes, codes), 0);
  constexpr std::string_view kReason = "Crashing due to panic error code : 0x80000410";
  {
    const uint32_t filter = SharedRing{}.filter & ~level_bit(kUnusedLevel);
    const LogForwarding ring(pd(), SharedRing{.filter = filter}, collector());
    EXPECT_NE(talker_->call(talker::kSay, kUnusedLevel, "talk.c", 1, "filtered"), 0);
    // The panic hook explains itself in a line that comes to the ring from the same thread.
    EXPECT_THAT(crash_report(), HasSubstr(kReason));
  }
  EXPECT_THAT(lines(), Contains(HasSubstr(kReason)));
}

TEST_F(LogForwardingTest, AReaderThatFallsBehindGetsTheNewestWholeLines) {
  ASSERT_EQ(apps::set_runtime_logging(pd(), apps::kRuntimeLevels), 0);
  {
    const LogForwarding ring(pd(), SharedRing{.size = 1000}, collector());
    hold_the_reader();
    ASSERT_EQ(talker_->call(talker::kCount, 0, 500), 0);
    open_gate();
    EXPECT_TRUE(eventually([&] { return testing::Value(heard_from(0), Contains(499)); }));
  }
  const std::vector<int> heard = heard_from(0);
  ASSERT_GT(heard.size(), 10u);
  const std::vector<int> all = first_numbers(500);
  EXPECT_EQ(heard, std::vector(all.end() - heard.size(), all.end()));
  EXPECT_THAT(lines(), testing::Each(testing::ContainsRegex("^[0-9a-f]{4,}:05:  ZINT:")));
}

}  // namespace
}  // namespace ravix::test
