// The PD's threads: one for each caller, at the priority of the caller's group.
#include <algorithm>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "interfaces/zint_current_process.h"
#include "kavo/thread.h"
#include "modules/process_probe.h"
#include "omn_errors.h"
#include "pd_test.h"
#include "wire/handles.h"
#include "wire/process_attributes.h"

namespace ravix::test {
namespace {

using namespace process_probe;

class Threads : public PdTest {
 protected:
  void start_probe(const root::DeviceConfig& device = {}, uint32_t mode = 0) {
    constexpr uint32_t kShortPid = 7;  // leaves room in a thread's name for the rest
    probe = start({.mode = mode,
                   .attributes = {{Attribute::ApplicationPid, kShortPid}},
                   .device = device})
                .open(kName);
  }

  apps::Endpoint in_group(uint32_t group) const { return probe.with({.thread_group = group}); }

  Thread serving_thread(uint32_t group = 0) const {
    Thread thread{};
    EXPECT_EQ(in_group(group).call(kThread, &thread), 0);
    return thread;
  }

  Thread new_callers_thread(uint32_t group = 0) const {
    Thread thread{};
    std::thread([&] { thread = serving_thread(group); }).join();
    return thread;
  }

  bool is_gone(const Thread& thread) const {
    uint32_t gone = 0;
    return probe.call(kIsGone, thread.kernel_id, &gone) == 0 && gone;
  }

  // Blocking calls of new callers, up to the device's limit and beyond. The callers come one by
  // one, since a crowd may also find the queue of thread creations full.
  struct Crowd {
    std::vector<std::future<int>> blocked;  // each on a thread of its own
    std::vector<int> refusals;              // of those who came when there was no room
  };
  Crowd block_callers(int callers) {
    const auto blocked = [&] {
      const std::string log = pd().log();
      int count = 0;
      for (size_t at = log.find("blocked"); at != std::string::npos;
           at = log.find("blocked", at + 1))
        ++count;
      return count;
    };
    Crowd crowd;
    for (int caller = 0; caller < callers; ++caller) {
      // Counted before the call starts: its own line may come at once.
      const int blocked_before = blocked();
      std::future<int> call = std::async(std::launch::async, [&] { return probe.call(kBlock); });
      const auto answered = [&] {
        return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      };
      EXPECT_TRUE(eventually([&] { return answered() || blocked() > blocked_before; }));
      if (answered()) {
        crowd.refusals.push_back(call.get());
      } else {
        crowd.blocked.push_back(std::move(call));
      }
    }
    return crowd;
  }

  apps::Handle probe;
};

const root::DeviceConfig kTwelveGroups{.thread_groups = 12};
// A device that lets the PD have any priority.
constexpr uint32_t kNoCeiling = KAVO_PRIORITY_HIGHEST;

TEST_F(Threads, ADozenCallersRunAtOnceEachOnItsOwnThreadInItsGroup) {
  constexpr uint32_t kPriorities[] = {11, 32, 53, 74, 95, 116, 137, 158, 179, 200, 232, 192};
  constexpr uint32_t kCallers = std::size(kPriorities);
  start_probe({.priority_ceiling = kNoCeiling, .thread_groups = 12}, kModePrivileged);

  std::array<uint32_t, kCallers> ids{};
  on_threads(kCallers, [&](uint32_t group) {
    for (uint32_t token = group * 1000; token < group * 1000 + 50; ++token) {
      uint32_t echo = 0;
      Thread thread{};
      ASSERT_EQ(in_group(group).call(kMeet, kCallers, token, &echo, &thread), 0);
      ASSERT_EQ(echo, token);
      ASSERT_EQ(thread.priority, kPriorities[group]);
      ASSERT_THAT(thread.name, testing::MatchesRegex("fr/7/[0-9]+/" + std::to_string(group)));
      if (ids[group] == 0) ids[group] = thread.kernel_id;
      ASSERT_EQ(thread.kernel_id, ids[group]);
    }
  });
  EXPECT_EQ(std::set(ids.begin(), ids.end()).size(), kCallers);
}

// The priority of each thread that the PD has created, by the first letters of its name.
std::vector<uint32_t> created_priorities(const std::string& log, std::string_view kind) {
  const std::string name = "(" + std::string(kind) + "/";
  constexpr std::string_view kPriority = ", prio ";
  std::vector<uint32_t> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t priority = line.find(kPriority);
    if (line.find("done for tidK") == std::string::npos || line.find(name) == std::string::npos ||
        priority == std::string::npos)
      continue;
    found.push_back(std::stoul(line.substr(priority + kPriority.size())));
  }
  return found;
}

// The device's ceiling stands over the tables that the mode word, which is the application's,
// chooses; below it, the tables apply.
TEST_F(Threads, TheDeviceAndTheModeChooseThePriorities) {
  const root::DeviceConfig kOtherTables{.thread_groups = 12, .unsigned_system_ceilings = true};
  const root::DeviceConfig kEightGroups{.thread_groups = 8};
  const auto without_ceiling = [](root::DeviceConfig device) {
    device.priority_ceiling = kNoCeiling;
    return device;
  };
  const struct {
    root::DeviceConfig device;
    uint32_t mode;
    std::vector<uint32_t> priorities;
    uint32_t listener;
  } cases[] = {
      {{}, 0, {192, 192, 192}, 192},  // without groups, the caller's counts for nothing
      {kTwelveGroups, 0, {71, 86, 102, 118, 134, 150, 166, 181, 197, 213, 238, 71}, 64},
      {without_ceiling(kOtherTables),
       kModePrivileged,
       {20, 44, 54, 79, 104, 114, 124, 134, 144, 154, 207, 20},
       1},
      {kOtherTables, kModeUnsigned, {66, 74, 84, 109, 134, 144, 154, 164, 174, 184, 222, 66}, 64},
      {without_ceiling(kOtherTables),
       kModeUnsigned | kModeSystemUnsigned,
       {35, 44, 54, 79, 104, 114, 124, 134, 144, 154, 207, 35},
       32},
      {without_ceiling(kEightGroups), kModePrivileged, {16, 47, 79, 110, 142, 174, 222, 16}, 1},
      {kEightGroups, 0, {75, 98, 122, 146, 170, 193, 230, 75}, 64},
      // The same mode bits where the device keeps its PDs at 64 and below.
      {kTwelveGroups, kModePrivileged, {64, 64, 64, 74, 95, 116, 137, 158, 179, 200, 232, 64}, 64},
      {kOtherTables, kModePrivileged, {64, 64, 64, 79, 104, 114, 124, 134, 144, 154, 207, 64}, 64},
      {kOtherTables,
       kModeSystemUnsigned,
       {64, 64, 64, 79, 104, 114, 124, 134, 144, 154, 207, 64},
       64},
      {kEightGroups, kModePrivileged, {64, 64, 79, 110, 142, 174, 222, 64}, 64},
  };
  for (const auto& [device, mode, expected, listener] : cases) {
    SCOPED_TRACE(testing::Message() << device.thread_groups << " groups, ceiling "
                                    << device.priority_ceiling << ", mode 0x" << std::hex << mode);
    start_probe(device, mode);
    std::vector<uint32_t> seen;
    while (seen.size() < expected.size()) seen.push_back(serving_thread(seen.size()).priority);
    EXPECT_EQ(seen, expected);
    stop();
    EXPECT_THAT(created_priorities(pd().log(), "ul"), testing::ElementsAre(listener));
    EXPECT_THAT(created_priorities(pd().log(), "fr"),
                testing::Each(testing::Ge(device.priority_ceiling)));
  }
}

// A kernel refuses what the device does not allow, whoever asks.
TEST_F(Threads, AModuleCannotLiftItsThreadAboveTheCeiling) {
  start_probe({.priority_ceiling = 40});
  EXPECT_EQ(probe.call(kSetPriority, 39u), KAVO_EINVALID);
  EXPECT_EQ(serving_thread().priority, 192u);
  EXPECT_EQ(probe.call(kSetPriority, 40u), 0);
  EXPECT_EQ(serving_thread().priority, 40u);
}

// Nor can it through the other calls that it has: a thread of its own, or another caller's.
TEST_F(Threads, AModuleCannotMakeOrLiftAnyThreadAboveTheCeiling) {
  start_probe({.priority_ceiling = 40});
  const Thread other = serving_thread();
  const auto from_another_caller = [&](auto... arguments) {
    int code = -1;
    std::thread([&] { code = probe.call(arguments...); }).join();
    return code;
  };
  for (const uint32_t priority : {1u, 39u, 0x10001u}) {
    SCOPED_TRACE(priority);
    EXPECT_EQ(probe.call(kCreateThread, priority), KAVO_EINVALID);
    EXPECT_EQ(from_another_caller(kSetPriorityOf, other.kernel_id, priority), KAVO_EINVALID);
  }
  EXPECT_EQ(serving_thread().priority, 192u);
  EXPECT_EQ(probe.call(kCreateThread, 40u), 0);
  EXPECT_EQ(from_another_caller(kSetPriorityOf, other.kernel_id, 40u), 0);
  EXPECT_EQ(serving_thread().priority, 40u);
}

// A device may keep its PDs below the priorities that the shell's own threads usually have: those
// then run at the ceiling, and the PD starts and serves as ever.
TEST_F(Threads, APdWhoseCeilingIsBelowItsOwnThreadsStartsAndServes) {
  const struct {
    root::DeviceConfig device;
    uint32_t mode;
    uint32_t caller;  // a new caller's thread, in group 0
  } cases[] = {
      {{.priority_ceiling = 100}, 0, 192},
      {{.priority_ceiling = 100, .thread_groups = 12}, kModePrivileged, 100},
      {{.priority_ceiling = 192}, 0, 192},
  };
  for (const auto& [device, mode, caller] : cases) {
    const uint32_t ceiling = device.priority_ceiling;
    SCOPED_TRACE(testing::Message()
                 << "ceiling " << ceiling << ", " << device.thread_groups << " groups");
    start_probe(device, mode);
    // Before a caller comes and goes, so that the count holds still.
    Priorities priorities{};
    uint32_t threads = 0;
    ASSERT_EQ(probe.call(kPriorities, &priorities), 0);
    ASSERT_EQ(probe.call(kThreadCount, &threads), 0);
    EXPECT_EQ(priorities.threads, threads);
    EXPECT_GE(priorities.highest, ceiling);
    EXPECT_EQ(new_callers_thread().priority, caller);
    stop();
    EXPECT_THAT(created_priorities(pd().log(), "ul"), testing::ElementsAre(testing::Ge(ceiling)));
    EXPECT_THAT(created_priorities(pd().log(), "fr"), testing::Each(testing::Ge(ceiling)));
  }
}

// The device gives each PD a number of threads, its own and its callers', and a kernel holds the
// PD to it: a caller who would need one more is told that its thread cannot be created. Half of
// these 16 are the PD's before any caller comes.
constexpr uint32_t kThreadLimit = 16;

TEST_F(Threads, TheDevicesThreadLimitHoldsAgainstCallersThatBlock) {
  constexpr int kCallers = 40;
  start_probe({.max_threads = kThreadLimit});
  uint32_t threads = 0;
  ASSERT_EQ(probe.call(kThreadCount, &threads), 0);  // with one for this thread of the test's
  ASSERT_LT(threads, kThreadLimit);
  const int room = static_cast<int>(kThreadLimit - threads);

  Crowd crowd = block_callers(kCallers);
  ASSERT_EQ(probe.call(kThreadCount, &threads), 0);
  EXPECT_EQ(threads, kThreadLimit);
  EXPECT_EQ(std::ssize(crowd.blocked), room);
  EXPECT_EQ(crowd.refusals, std::vector<int>(kCallers - room, OMN_ERR_THREADCREATE));
  EXPECT_TRUE(logs("total threads running / max threads supported: 16 / 16"));

  stop();
  for (auto& call : crowd.blocked) EXPECT_EQ(call.get(), kReleased);
}

// The application's exit comes from whichever thread it likes, also one that the PD has no thread
// for and, at the limit, could not make one for.
TEST_F(Threads, AnExitAskedAtTheThreadLimitByANewCallerEndsThePd) {
  start_probe({.max_threads = kThreadLimit});
  Crowd crowd = block_callers(kThreadLimit);
  ASSERT_FALSE(crowd.refusals.empty()) << "the limit was not reached";

  std::thread([&] { stop(); }).join();
  for (auto& call : crowd.blocked) EXPECT_EQ(call.get(), kReleased);
}

// Exits from many new callers at once, at the limit and among new callers who want a thread: each
// is served or told that the PD exits, and the PD ends once, cleanly, with every blocked call
// released.
TEST_F(Threads, ExitsFromManyNewCallersAtOnceAtTheThreadLimitEndThePdOnce) {
  start_probe({.max_threads = kThreadLimit});
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  Crowd crowd = block_callers(kThreadLimit);
  ASSERT_FALSE(crowd.refusals.empty()) << "the limit was not reached";

  constexpr int kCallers = 16;
  on_threads(kCallers, [&](int caller) {
    static_cast<void>(error_of([&] {
      if (caller % 2 == 0) {
        static_cast<void>(control.call(idl::in_session(zint_current_process::kExit)));
      } else {
        Thread thread{};
        static_cast<void>(probe.call(kThread, &thread));
      }
    }));
  });
  EXPECT_TRUE(eventually([&] { return !pd().running(); }));
  stop();
  for (auto& call : crowd.blocked) EXPECT_EQ(call.get(), kReleased);
}

// At the limit only the exit is served by a thread that is not the caller's own: any other message
// on the same handle, the thread exit among them, still waits for a thread that cannot be made,
// and neither it nor one that only looks like an exit by its method ends any caller's thread.
TEST_F(Threads, AtTheThreadLimitOnlyTheExitNeedsNoThreadOfItsOwn) {
  start_probe({.max_threads = kThreadLimit});
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  Crowd crowd = block_callers(kThreadLimit);
  ASSERT_FALSE(crowd.refusals.empty()) << "the limit was not reached";
  uint32_t threads = 0;
  ASSERT_EQ(probe.call(kThreadCount, &threads), 0);

  constexpr uint32_t kExitMethod = idl::in_session(zint_current_process::kExit).number;
  const auto thread_exit = idl::in_session(zint_current_process::kThreadExit);
  const struct {
    const char* what;
    std::function<void(apps::RawMessage&)> edit;
  } kLookalikes[] = {
      {"thread exit", nullptr},
      {"method 31",
       [](apps::RawMessage& message) { message.header.sc = REMOTE_SCALARS_MAKE(31, 0, 0); }},
      {"exit's method with buffers",
       [](apps::RawMessage& message) {
         message.header.sc = REMOTE_SCALARS_MAKE(kExitMethod, 1, 1);
       }},
      {"exit's method with handles",
       [](apps::RawMessage& message) {
         message.header.sc = REMOTE_SCALARS_MAKE(kExitMethod, 0, 0) | 0x11u;
       }},
  };
  for (const auto& lookalike : kLookalikes) {
    std::thread([&] {
      const int answer = lookalike.edit ? control.with({.edit = lookalike.edit}).call(thread_exit)
                                        : control.call(thread_exit);
      EXPECT_NE(answer, 0) << lookalike.what;
    }).join();
    uint32_t now = 0;
    EXPECT_EQ(probe.call(kThreadCount, &now), 0) << lookalike.what;
    EXPECT_EQ(now, threads) << lookalike.what;
    EXPECT_TRUE(pd().running()) << lookalike.what;
  }
  stop();
  for (auto& call : crowd.blocked) EXPECT_EQ(call.get(), kReleased);
}

// An exit that names the application thread whose call is running still ends the PD, and that call
// with it.
TEST_F(Threads, AnExitInTheNameOfABlockedCallerEndsThePd) {
  start_probe();
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  std::atomic<uint32_t> tid = 0;
  auto blocked = std::async(std::launch::async, [&] {
    return probe.with({.edit = [&](apps::RawMessage& message) { tid = message.header.tid; }})
        .call(kBlock);
  });
  ASSERT_TRUE(logs("blocked"));
  std::thread([&] {
    static_cast<void>(error_of([&] {
      static_cast<void>(
          control.with({.edit = [&](apps::RawMessage& message) { message.header.tid = tid; }})
              .call(idl::in_session(zint_current_process::kExit)));
    }));
  }).join();
  EXPECT_TRUE(eventually([&] { return !pd().running(); }));
  stop();
  EXPECT_EQ(blocked.get(), kReleased);
}

// The crash report needs no new thread: its handler was there before the callers came.
TEST_F(Threads, APdThatCrashesAtTheThreadLimitReportsIt) {
  start_probe({.max_threads = kThreadLimit});
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  Crowd crowd = block_callers(kThreadLimit);
  ASSERT_FALSE(crowd.refusals.empty()) << "the limit was not reached";

  EXPECT_NE(control.call(idl::in_session(zint_current_process::kException)), 0);
  EXPECT_THAT(crash_report(), testing::Not(testing::IsEmpty()));
  for (auto& call : crowd.blocked) EXPECT_NE(call.get(), kReleased);
}

// Loading a module takes workers of the pool, which count toward the limit like any thread: at
// the limit a load is refused or served, and leaves the loader and the PD as they were.
TEST_F(Threads, AModuleLoadAtTheThreadLimitLeavesThePdWhole) {
  probe = start({.device = {.max_threads = kThreadLimit}, .library_path = {RAVIX_TEST_MODULES}})
              .open(kName);
  Crowd crowd = block_callers(kThreadLimit);
  ASSERT_FALSE(crowd.refusals.empty()) << "the limit was not reached";

  const auto load = [&] { return error_of([&] { static_cast<void>(pd().open("queues")); }); };
  const int first = load();
  EXPECT_EQ(load(), first);
  Thread thread{};
  EXPECT_EQ(probe.call(kThread, &thread), 0);
  stop();
  for (auto& call : crowd.blocked) EXPECT_EQ(call.get(), kReleased);
}

// A thread that leaves gives its place back: were it still counted, the PD would be starved of
// threads for good after as many exits as it had room for.
TEST_F(Threads, AThreadThatLeavesAtTheLimitMakesRoomForANewCaller) {
  start_probe({.max_threads = kThreadLimit});
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  Crowd crowd = block_callers(kThreadLimit);
  ASSERT_FALSE(crowd.refusals.empty()) << "the limit was not reached";

  // The test's own thread leaves first; in each round a new caller takes the place, and leaves.
  const auto thread_exit = idl::in_session(zint_current_process::kThreadExit);
  ASSERT_EQ(control.call(thread_exit), 0);
  for (int round = 0; round < 3 * static_cast<int>(kThreadLimit); ++round) {
    std::thread([&] {
      Thread thread{};
      EXPECT_EQ(probe.call(kThread, &thread), 0) << round;
      EXPECT_EQ(control.call(thread_exit), 0) << round;
    }).join();
    if (HasFailure()) break;
  }
  stop();
  for (auto& call : crowd.blocked) EXPECT_EQ(call.get(), kReleased);
}

// A module may wait for any thread of the PD to end, also one that the PD itself joins as it
// reaps or exits; that wait must not let the PD free what the thread still uses.
TEST_F(Threads, AModuleThatJoinsACallersThreadLeavesItsReapingAndTheExitWhole) {
  start_probe();
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  for (int round = 0; round < 20; ++round) {
    const Thread victim = serving_thread();
    auto joined =
        std::async(std::launch::async, [&] { return probe.call(kJoin, victim.kernel_id); });
    std::ostringstream joining;
    joining << "joining 0x" << std::hex << victim.kernel_id << "\n";
    ASSERT_TRUE(logs(joining.str())) << round;
    ASSERT_EQ(control.call(idl::in_session(zint_current_process::kThreadExit)), 0);
    ASSERT_TRUE(eventually([&] {
      return joined.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << round;
    EXPECT_EQ(joined.get(), KAVO_EOK) << round;
    ASSERT_EQ(serving_thread().priority, 192u);
  }
}

TEST_F(Threads, APriorityThatAModuleSetsStaysForThatGroup) {
  start_probe(kTwelveGroups, kModePrivileged);
  ASSERT_EQ(in_group(3).call(kSetPriority, 70u), 0);
  EXPECT_EQ(serving_thread(4).priority, 95u);
  EXPECT_EQ(serving_thread(3).priority, 70u);
}

TEST_F(Threads, AGroupThatDoesNotExistIsRefusedAndTheCallerIsServedAfterwards) {
  start_probe(kTwelveGroups);
  // The first refusal is of a new caller, which has no thread yet.
  std::thread([&] {
    for (const uint32_t group : {12u, 12u, 0xffffffffu}) {
      Thread thread{};
      EXPECT_EQ(in_group(group).call(kThread, &thread), OMN_ERR_BADPARM);
      EXPECT_EQ(serving_thread(1).priority, 86u);
    }
  }).join();
}

// Only the kernel's own messages name process 0, or thread 0, which is the start-up thread's. An
// application that writes either into its header is still the application: a call that says
// process 0 is served on a thread of its caller's, and one that says thread 0 names no caller.
const struct {
  const char* claim;
  std::function<void(apps::RawMessage&)> edit;
  int refusal;
} kKernelClaims[] = {
    {"process 0", [](apps::RawMessage& message) { message.header.pid = 0; }, 0},
    {"thread 0", [](apps::RawMessage& message) { message.header.tid = 0; }, OMN_ERR_BADPARM},
};

TEST_F(Threads, ACallThatClaimsToComeFromTheKernelIsServedAsTheCallersOwn) {
  start_probe(kTwelveGroups);
  for (const auto& claim : kKernelClaims) {
    std::thread([&] {
      Thread thread{};
      EXPECT_EQ(probe.with({.edit = claim.edit}).call(kThread, &thread), claim.refusal);
      if (claim.refusal == 0) {
        EXPECT_THAT(thread.name, testing::StartsWith("fr/7/"));
      }
      // The start-up thread follows no group; the caller's own does.
      const int group_refusal = claim.refusal ? claim.refusal : OMN_ERR_BADPARM;
      EXPECT_EQ(probe.with({.thread_group = 5000, .edit = claim.edit}).call(kThread, &thread),
                group_refusal);
    }).join();
  }
}

// A thread exit ends the thread that serves it. Told so, the start-up thread would end the PD.
TEST_F(Threads, AThreadExitThatClaimsToComeFromTheKernelLeavesTheStartUpThread) {
  start_probe();
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  const auto thread_exit = idl::in_session(zint_current_process::kThreadExit);
  for (const auto& claim : kKernelClaims) {
    std::thread([&] {
      EXPECT_EQ(control.with({.edit = claim.edit}).call(thread_exit), claim.refusal) << claim.claim;
    }).join();
    // Only the start-up thread takes a new caller's first call.
    EXPECT_THAT(new_callers_thread().name, testing::StartsWith("fr/7/")) << claim.claim;
  }
}

// While the start-up thread served it, no new caller would be.
TEST_F(Threads, ABlockingCallThatClaimsToComeFromTheKernelHoldsUpNoNewCaller) {
  for (const auto& claim : kKernelClaims) {
    start_probe();
    auto blocked = std::async(std::launch::async,
                              [&] { return probe.with({.edit = claim.edit}).call(kBlock); });
    const auto is_ready = [](const std::future<int>& call) {
      return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // A refused call is answered without the exit, which would fail it if it came first.
    const bool is_blocked =
        claim.refusal != 0 ? eventually([&] { return is_ready(blocked); }) : logs("blocked");
    Thread thread{};
    auto newcomer = std::async(std::launch::async, [&] { return probe.call(kThread, &thread); });
    const bool newcomer_served = eventually([&] { return is_ready(newcomer); });
    // The exit frees whatever was held up.
    stop();
    EXPECT_TRUE(is_blocked) << claim.claim;
    EXPECT_TRUE(newcomer_served) << claim.claim;
    EXPECT_EQ(newcomer.get(), 0) << claim.claim;
    EXPECT_THAT(thread.name, testing::StartsWith("fr/7/")) << claim.claim;
    EXPECT_EQ(blocked.get(), claim.refusal ? claim.refusal : kReleased) << claim.claim;
  }
}

TEST_F(Threads, AThreadThatExitsIsReapedAndItsCallerGetsANewOne) {
  start_probe();
  const apps::Endpoint control = pd().endpoint(kCurrentProcess1Handle);
  // More rounds than the general heap has room for threads.
  for (int round = 0; round < 60; ++round) {
    const Thread old = serving_thread();
    ASSERT_EQ(control.call(idl::in_session(zint_current_process::kThreadExit)), 0);
    ASSERT_NE(serving_thread().kernel_id, old.kernel_id);
    ASSERT_TRUE(eventually([&] { return is_gone(old); }));
  }
  EXPECT_EQ(pd().lent_bytes(), 0u);
}

TEST_F(Threads, ThreadParametersApplyToLaterThreadsUpToTheCeiling) {
  start_probe({.priority_ceiling = 40});
  const Thread first = serving_thread();

  ASSERT_EQ(probe.call(kSetThreadParams, 49152u, 100u), 0);
  ASSERT_EQ(probe.call(kSetThreadParams, 16384u, 192u), 0);  // the defaults change nothing
  const Thread second = new_callers_thread();
  EXPECT_EQ(second.priority, 100u);
  EXPECT_EQ(second.stack_size - first.stack_size, 32768u);
  EXPECT_EQ(serving_thread().priority, 192u);

  ASSERT_EQ(probe.call(kSetThreadParams, 16384u, 10u), 0);
  EXPECT_EQ(new_callers_thread().priority, 40u);
  EXPECT_TRUE(logs("requested priority 10 is higher than ceiling priority 40"));
}

TEST_F(Threads, ACeilingThatIsNoPriorityCapsNothing) {
  start_probe({.priority_ceiling = UINT32_MAX});
  ASSERT_EQ(probe.call(kSetThreadParams, 16384u, 10u), 0);
  EXPECT_EQ(new_callers_thread().priority, 10u);
}

TEST_F(Threads, ACallerWhoseThreadCannotBeCreatedGetsTheReason) {
  start_probe();
  ASSERT_EQ(probe.call(kSetThreadParams, 16384u, 0x10001u), 0);  // no priority, nor is it 1
  std::thread([&] {
    Thread thread{};
    EXPECT_EQ(probe.call(kThread, &thread), OMN_ERR_THREADCREATE);
  }).join();
  EXPECT_TRUE(logs("total threads running / max threads supported"));
}

TEST_F(Threads, TheMessageBufferGrowsForALongMessage) {
  start_probe();
  const std::array<uint8_t, 2> bytes{1, 2};
  for (const uint32_t count : {1u, 100u, 3u, 200u}) {
    const std::vector<std::span<const uint8_t>> buffers(count, bytes);
    uint32_t sum = 0;
    ASSERT_EQ(probe.call(kSum, idl::Inputs<uint8_t>(buffers), &sum), 0);
    EXPECT_EQ(sum, 3 * count);
  }
}

}  // namespace
}  // namespace ravix::test
