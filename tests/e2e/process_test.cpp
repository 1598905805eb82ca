// How the application configures, controls and ends its PD: attributes, the mode word, the
// current-process interface and the timeline.
#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "ZAL/debug.h"
#include "interfaces/zint_current_process.h"
#include "modules/libraries.h"
#include "modules/process_probe.h"
#include "pd_test.h"
#include "wire/handles.h"
#include "wire/process_attributes.h"
#include "wire/timeline.h"

namespace ravix::test {
namespace {

using namespace std::string_view_literals;
using testing::HasSubstr;
using testing::Not;
namespace control = zint_current_process;

class Process : public PdTest {
 protected:
  process_probe::Process facts() {
    process_probe::Process report{};
    EXPECT_EQ(pd().open(process_probe::kName).call(process_probe::kProcess, &report), 0);
    return report;
  }

  apps::Endpoint sessions() { return pd().endpoint(kCurrentProcess1Handle); }

  // Makes the call, which must end the PD instead of being served.
  void expect_crash(const std::function<int()>& call, const std::string& line,
                    const std::string& message) {
    EXPECT_NE(call(), 0);
    EXPECT_THAT(crash_report(),
                HasSubstr("\" " + message + " because Application called kavo_exit() *"));
    EXPECT_THAT(pd().log(), HasSubstr(line));
  }
};

TEST_F(Process, ExitsInOrderAndWithdrawsItsVote) {
  EXPECT_FALSE(pd().journal().votes().empty());
  const apps::Handle probe = pd().open(process_probe::kName);
  auto call = std::async(std::launch::async, [&] { return probe.call(process_probe::kBlock); });
  ASSERT_TRUE(logs("blocked"));
  stop();

  EXPECT_EQ(call.get(), process_probe::kReleased);
  EXPECT_THAT(pd().log(), testing::ContainsRegex("main thread \\(tidK 0x[0-9a-f]+\\) exiting.*"
                                                 "No job posted! ravix_uthread_helper exiting.*"
                                                 "listener_corvane_deinit called"));
  EXPECT_THAT(pd().log(), Not(HasSubstr("User process exited with error")));
  EXPECT_THAT(pd().journal().votes(), testing::IsEmpty());
}

// The sleep asks for some 71 minutes.
TEST_F(Process, AnExitEndsAModulesSleep) {
  const apps::Handle probe = pd().open(process_probe::kName);
  auto call = std::async(std::launch::async,
                         [&] { return probe.call(process_probe::kSleep, UINT32_MAX - 1); });
  ASSERT_TRUE(logs("sleeping"));
  stop();
  EXPECT_EQ(call.get(), OMN_ERR_EXITING);
}

TEST_F(Process, LibrariesStartAfterWhatTheyNeedAndStopBeforeIt) {
  ASSERT_EQ(pd().open(libraries::kName).call(libraries::kReportAtExit), 0);
  stop();

  const std::string console = pd().journal().console();
  // The first line for the root PD's log, which is the listener's, brings up u2g_client.
  EXPECT_THAT(console,
              HasSubstr("started: ZAL_utils ZAL_diag mod_table zintmsgd u2g_client remotectl "
                        "listener platform_oxi ZAL_pool sigverify rpcversion ravix_dspqueue perf "
                        "platform_fs_oxi_stub gpls ravix_mem ravix_invoke ravix_uprocess ravix_smd "
                        "platform_fs rtld oemconfig ravix_exception zint_ps zal_uproc\n"));
  // The driver portal and the invocation path, with what that needs, last to the very end.
  EXPECT_THAT(console,
              HasSubstr("stopped: zal_uproc zint_ps ravix_exception oemconfig rtld platform_fs "
                        "ravix_smd gpls ravix_uprocess platform_fs_oxi_stub ravix_dspqueue "
                        "rpcversion sigverify ZAL_pool platform_oxi listener remotectl zintmsgd "
                        "ZAL_diag ZAL_utils\n"));
  // A reference for each list entry and each init that starts the library; the root PD's client
  // starts the driver portal once, at the first line for the root PD's log.
  EXPECT_THAT(console,
              HasSubstr("held after the start: ZAL_diag=1 ZAL_pool=2 ZAL_utils=3 gpls=1 listener=2 "
                        "mod_table=8 oemconfig=1 perf=5 platform_fs=2 platform_fs_oxi_stub=2 "
                        "platform_oxi=1 ravix_dspqueue=1 ravix_exception=1 ravix_invoke=1 "
                        "ravix_mem=1 ravix_smd=2 ravix_uprocess=1 remotectl=1 rpcversion=1 rtld=2 "
                        "sigverify=3 u2g_client=5 zal_uproc=1 zint_ps=1 zintmsgd=1\n"));
  // What no deinit gives back.
  EXPECT_THAT(console, HasSubstr("held at exit: mod_table=1 perf=3 ravix_invoke=1 ravix_mem=1 "
                                 "u2g_client=3\n"));
}

TEST_F(Process, ExitAmidNewCallersAndRecordingThreadsIsClean) {
  constexpr int kCallers = 8;
  start({.device = {.debug_fuse = true}, .timeline_records = 16});
  const apps::Handle probe = pd().open(process_probe::kName);
  std::atomic<int> served = 0;
  const auto ask = [&] {
    process_probe::Thread thread;
    return probe.call(process_probe::kThread, &thread);
  };

  on_threads(kCallers + 1, [&](int index) {
    if (index == kCallers) {
      EXPECT_TRUE(eventually([&] { return served > 50; }));
      return stop();
    }
    // Half of the callers keep arriving as new threads.
    const auto policy = index % 2 ? std::launch::async : std::launch::deferred;
    int code;
    while ((code = std::async(policy, ask).get()) == 0) ++served;
    EXPECT_THAT(code, testing::AnyOf(OMN_ERR_EXITING, OMN_ERR_NOPROCESS));
  });
}

TEST_F(Process, DoesNotStartWithAGroupCountThatHasNoCeilings) {
  for (const uint16_t groups : {0, 5, 11, 13}) {
    EXPECT_THAT([&] { start({.device = {.thread_groups = groups}}); },
                testing::ThrowsMessage<apps::Error>(testing::ContainsRegex(
                    "Error 0x80000414: ravix_uprocess_init failed.*SMD initialization failed.*"
                    "Error 0x80000414: main: User process exited with error")));
  }
}

TEST_F(Process, AttributesReachTheProcess) {
  // The text's odd length leaves every later entry unaligned.
  start({.attributes = {{Attribute::LibraryPaths, "/a;;/lib/b\0"sv},
                        {Attribute::ApplicationPid, 4321u},
                        {Attribute::EffectiveDomain, 6u},
                        {Attribute::ThreadStacks, 2u},
                        {Attribute::UseAfterFree, 4096u}}});
  const process_probe::Process seen = facts();
  EXPECT_EQ(seen.application_pid, 4321u);
  EXPECT_EQ(seen.thread_stacks, 1u);
  EXPECT_STREQ(seen.library_paths, "/a,/lib/b,");
  EXPECT_TRUE(logs("HLOS effective domain id 6"));
}

TEST_F(Process, MalformedAttributesAreLoggedAndSkipped) {
  const std::array<uint32_t, 2> count_beyond_codes{0x80000402, 2};
  start({.attributes = {{Attribute::ApplicationPid, uint16_t{9}},
                        {Attribute::PanicCodes, count_beyond_codes},
                        {Attribute::LibraryPaths, "no end"sv},
                        {Attribute::ThreadStacks, uint8_t{1}}}});
  const process_probe::Process seen = facts();
  EXPECT_EQ(seen.application_pid, 0u);
  EXPECT_EQ(seen.thread_stacks, 0u);
  EXPECT_STREQ(seen.library_paths, "");
  for (const char* line : {
           "HLOS cpu pid invalid size, minimum size needed 4, actual size in proc shared buf 2",
           "Error 0x8000040e: ravix_get_uprocess_shared_buffer: failed to set panic error codes",
           "Failed to parse custom dsp libs.",
           "HLOS TSTACK capability invalid size,  minimum size needed 4",
       })
    EXPECT_THAT(pd().log(), HasSubstr(line));
}

TEST_F(Process, TheModeWordSetsTheTypeAndItsSwitches) {
  const struct {
    uint32_t mode, type, status_bit;
    const char* line;
    bool logged;
  } cases[] = {
      {0x40000020, 3, 1, "SYSTEM process, launching main thread", true},
      {0x00000018, 4, 0, "adaptive QoS notifications successfully enabled", true},
      {0x00020008, 7, 0, "waiting for debugger", false},
      {0xc0000002, 3, 0, "waiting for debugger", false},
  };
  for (const auto& [mode, type, status_bit, line, logged] : cases) {
    SCOPED_TRACE(mode);
    start({.mode = mode});
    const process_probe::Process seen = facts();
    EXPECT_EQ(seen.type, type);
    EXPECT_EQ(seen.status_bit, status_bit);
    EXPECT_EQ(pd().log().find(line) != std::string::npos, logged);
  }
}

// The test is the PD's parent, so it may trace it; the PD is detached when the tracing thread ends.
TEST_F(Process, WaitsForADebuggerBeforeItServes) {
  // Starting the listener is a call too, and one that the application makes for its PD at once.
  start({.shell = RAVIX_SHELL, .mode = kModeWaitForDebugger, .listen = false});
  ASSERT_TRUE(logs("ravix_debugger_init: waiting for debugger to connect..."));
  auto asked = std::async(std::launch::async, [&] {
    pd().listen();
    uint32_t asid = 0;
    return pd().open(control::kName).call(control::kGetAsid, &asid);
  });
  // It never serves while nothing traces it; a while is all that a test can watch for.
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_THAT(pd().log(), Not(HasSubstr("debugger connected")));

  const pid_t pid = pd().pid();
  const auto tracer = [&] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("TracerPid:")) return std::stoi(line.substr(line.find(':') + 1));
    }
    return -1;
  };
  std::promise<void> detach;
  std::jthread debugger([&, detached = detach.get_future()] {
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0) << std::strerror(errno);
    detached.wait();
  });
  EXPECT_TRUE(logs("ravix_debugger_init: debugger connected"));
  detach.set_value();
  debugger.join();
  EXPECT_TRUE(eventually([&] { return tracer() == 0; }));

  if (asked.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the PD does not serve after the debugger has gone";
    expect_unclean_exit();
    pd().kill();  // which ends the call
  }
  EXPECT_EQ(asked.get(), 0);
}

TEST_F(Process, BothFormsOfTheInterfaceAnswerByTheirNumbers) {
  start({.device = {.process_id = 9}});
  const apps::Handle plain = pd().open("zint_current_process");
  const std::array<uint32_t, 2> poll_off{0, 0};
  for (const auto& [endpoint, first] : {std::pair<apps::Endpoint, uint32_t>{plain, 0},
                                        std::pair<apps::Endpoint, uint32_t>{sessions(), 2}}) {
    uint32_t id = 0;
    EXPECT_EQ(endpoint.call(first + 3, {}, {id}), 0);
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(endpoint.call(first + 4, {0u}), 0);
    EXPECT_EQ(endpoint.call(first + 7, {poll_off}), 0);
    EXPECT_EQ(endpoint.call(first + 8), 0);
    EXPECT_EQ(endpoint.call(first + 0, {id}), OMN_ERR_BADPARM);  // no exit with an argument
    EXPECT_EQ(endpoint.call(first + 7, {id}), OMN_ERR_BADPARM);
  }
  EXPECT_EQ(plain.call(9), OMN_ERR_UNSUPPORTED);
  EXPECT_EQ(sessions().call(13), OMN_ERR_UNSUPPORTED);
  EXPECT_EQ(sessions().call(12, {3u, "abc"sv}), OMN_ERR_BADPARM);  // the text has no NUL
}

TEST_F(Process, LoggingParametersSwitchRuntimeLines) {
  const apps::Handle probe = pd().open(process_probe::kName);
  const apps::Handle process = pd().open(control::kName);
  const auto passes = [&](const char* text) {
    EXPECT_EQ(probe.call(process_probe::kLog, ZAL_LOG_RUNTIME_HIGH, text), 0);
    return pd().log().find(text) != std::string::npos;
  };
  constexpr uint32_t kRuntimeHigh = 1u << ZAL_LOG_RUNTIME_HIGH;
  const char* const other_file[] = {"elsewhere.cpp"};

  EXPECT_EQ(process.call(control::kSetLoggingParams, uint16_t{0x20}, {}), OMN_ERR_BADPARM);
  EXPECT_EQ(process.call(control::kSetLoggingParams2, 0x80000000u, {}), OMN_ERR_BADPARM);
  ASSERT_EQ(process.call(control::kSetLoggingParams, uint16_t{0x1f}, {}), 0);
  EXPECT_FALSE(passes("first line"));
  ASSERT_EQ(process.call(control::kSetLoggingParams2, kRuntimeHigh, {}), 0);
  EXPECT_TRUE(passes("second line"));
  ASSERT_EQ(process.call(control::kSetLoggingParams2, kRuntimeHigh, other_file), 0);
  EXPECT_FALSE(passes("third line"));
}

TEST_F(Process, PanicCodesComeFromTheAttributesOrFromACall) {
  const auto fail_with = [&](int code) {
    return pd().open(process_probe::kName).call(process_probe::kFail, code);
  };
  const std::array<uint32_t, 3> codes_and_count{0x1111, 0x2222, 2};
  start({.attributes = {{Attribute::LibraryPaths, "ab\0"sv},
                        {Attribute::PanicCodes, codes_and_count}}});
  EXPECT_EQ(fail_with(0x3333), 0x3333);
  expect_crash([&] { return fail_with(0x2222); }, "panic error code : 0x2222",
               "Crashing due to panic error code : 0x2222");

  start();
  const uint32_t codes[] = {0x3333};
  ASSERT_EQ(sessions().call(zint_current_process1::kPanicErrCodes, codes), 0);
  expect_crash([&] { return fail_with(0x3333); }, "panic error code : 0x3333",
               "Crashing due to panic error code : 0x3333");
}

TEST_F(Process, TheApplicationCanCrashThePd) {
  start();
  expect_crash([&] { return sessions().call(idl::in_session(control::kException)); },
               "Intentional crash triggered using remote session control", "");
  start();
  expect_crash(
      [&] { return sessions().call(zint_current_process1::kExceptionWithParam, "a test"); },
      "remote session control for a test", "a test");
}

class Timeline : public PdTest {
 protected:
  // The ring's records, oldest first, once the PD has stopped writing.
  std::vector<TimelineRecord> records() {
    const auto* header = reinterpret_cast<const TimelineHeader*>(pd().timeline().data());
    const auto* ring = reinterpret_cast<const TimelineRecord*>(header + 1);
    std::vector<TimelineRecord> result;
    for (uint32_t n = header->count - std::min(header->count, header->capacity); n < header->count;
         ++n)
      result.push_back(ring[n % header->capacity]);
    return result;
  }

  void serve_a_call_and_stop() {
    uint32_t id = 0;
    EXPECT_EQ(pd().endpoint(kCurrentProcess1Handle).call(idl::in_session(control::kGetAsid), &id),
              0);
    stop();
  }
};

TEST_F(Timeline, RecordsEachStepOfACallUntilTheExit) {
  start({.device = {.debug_fuse = true}, .timeline_records = 256});
  serve_a_call_and_stop();

  std::vector<uint32_t> events;
  uint64_t ticks = 1;
  for (const TimelineRecord& record : records()) {
    if (record.value != static_cast<uint32_t>(gettid())) continue;
    events.push_back(static_cast<uint32_t>(record.event));
    EXPECT_GE(record.ticks, std::exchange(ticks, record.ticks));
  }
  // The last three belong to the exit call, which stops the recording.
  const std::vector<uint32_t> expected{13, 14, 15, 16, 27, 28, 29, 35, 13, 14, 15};
  ASSERT_GE(events.size(), expected.size());
  EXPECT_EQ(std::vector(events.end() - expected.size(), events.end()), expected);
}

// The application shares a page of records, and names at the launch where the header lies and how
// many bytes it may use; the header may claim any capacity. The PD records in no more slots than
// the header claims or the extent holds, and serves every call; it refuses a header that is not
// 8-byte aligned or has no room for a slot.
TEST_F(Timeline, RecordsInsideAnExtentOfAnyPlaceSizeAndCapacity) {
  constexpr uint32_t kPageOfRecords = (4096 - sizeof(TimelineHeader)) / sizeof(TimelineRecord);
  constexpr uint32_t kHeld = sizeof(TimelineHeader) + 4 * sizeof(TimelineRecord);
  constexpr uint32_t kCalls = 50;  // each records at least eight events: more than a page holds
  const struct {
    uint32_t offset;  // of the header, in the shared memory
    uint32_t extent;  // bytes
    uint32_t capacity;
    uint32_t slots;  // those that the PD uses; 0 when it refuses
  } kCases[] = {
      {0, 40, 0x10000000, 1},
      {0, 16 + 24 * 3 + 23, 0x10000000, 3},
      {0, 4096, 2, 2},
      {0, kHeld, UINT32_MAX, 4},
      {0, kHeld, 0x80000000, 4},
      {0, kHeld, 5, 4},
      {4080, kHeld, 4, 4},
      {4088, kHeld, 100, 4},
      {4072, kHeld, 3, 3},
      {0, kHeld, 0, 0},
      {0, 8, 1, 0},
      {0, 16, 1, 0},
      {0, 39, 4, 0},
      {0, 41, 0, 0},
      {0, 0, 4, 0},
      {4095, 41, 2, 0},
      {4, kHeld, 4, 0},
      {1, kHeld, UINT32_MAX, 0},
      {8190, 40, 1, 0},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(&each - kCases);
    start({.device = {.debug_fuse = true},
           .timeline_records = kPageOfRecords,
           .timeline_capacity = each.capacity,
           .timeline_extent = each.extent,
           .timeline_offset = each.offset});
    for (uint32_t call = 0; call < kCalls; ++call) {
      uint32_t id = 0;
      ASSERT_EQ(pd().endpoint(kCurrentProcess1Handle).call(idl::in_session(control::kGetAsid), &id),
                0);
    }
    stop();

    const std::span<const std::byte> shared = pd().timeline();
    std::vector<std::byte> launched(shared.size());
    const TimelineHeader header{.enable = 1, .capacity = each.capacity};
    memcpy(launched.data() + each.offset, &header, sizeof header);
    const size_t used = sizeof(TimelineHeader) + each.slots * sizeof(TimelineRecord);
    const size_t end = std::min(shared.size(), each.offset + std::min<size_t>(each.extent, used));
    EXPECT_TRUE(std::equal(shared.begin(), shared.begin() + each.offset, launched.begin()));
    EXPECT_TRUE(std::equal(shared.begin() + end, shared.end(), launched.begin() + end));
    TimelineHeader written{};
    memcpy(&written, shared.data() + each.offset, sizeof written);
    if (each.slots != 0) {
      EXPECT_GE(written.count, kCalls * 8);
    } else {
      EXPECT_EQ(written.count, 0u);
      if (each.extent != 0) {
        EXPECT_THAT(pd().log(),
                    HasSubstr("failed to initialize timeline user object (err 0x8000040e)"));
      }
    }
  }
}

// The application rewrites the header at random while many threads record, and on through the
// exit. The PD records inside the extent, and exits cleanly.
TEST_F(Timeline, RecordsInsideTheExtentWhileTheHeaderChanges) {
  constexpr uint32_t kRecords = 3;
  constexpr uint32_t kOffset = 4096 - sizeof(TimelineHeader) - 2 * sizeof(TimelineRecord);
  start({.device = {.debug_fuse = true}, .timeline_records = kRecords, .timeline_offset = kOffset});
  const std::span<std::byte> shared = pd().timeline();
  auto* header = reinterpret_cast<std::atomic<uint32_t>*>(shared.data() + kOffset);
  std::atomic<bool> stopped = false;
  std::atomic<int> served = 0;
  on_threads(10, [&](int index) {
    if (index == 0) {
      std::minstd_rand random(7);
      while (!stopped) {
        const uint32_t values[] = {0, 1, UINT32_MAX, 0x80000000, static_cast<uint32_t>(random())};
        header[random() % 4] = values[random() % std::size(values)];
      }
    } else if (index == 1) {
      EXPECT_TRUE(eventually([&] { return served > 400; }));
      stop();
      stopped = true;
    } else {
      uint32_t id = 0;
      while (pd().endpoint(kCurrentProcess1Handle).call(idl::in_session(control::kGetAsid), &id) ==
             0)
        ++served;
    }
  });
  const size_t end = kOffset + sizeof(TimelineHeader) + kRecords * sizeof(TimelineRecord);
  const auto is_zero = [](std::byte b) { return b == std::byte{0}; };
  EXPECT_TRUE(std::all_of(shared.begin(), shared.begin() + kOffset, is_zero));
  EXPECT_TRUE(std::all_of(shared.begin() + end, shared.end(), is_zero));
}

TEST_F(Timeline, StaysEmptyUnlessThePdMayBeDebugged) {
  start({.timeline_records = 16});
  serve_a_call_and_stop();
  EXPECT_THAT(records(), testing::IsEmpty());
  EXPECT_THAT(pd().log(), HasSubstr("failed to initialize timeline user object (err 0x80000414)"));
}

}  // namespace
}  // namespace ravix::test
