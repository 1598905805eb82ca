// The runtime against a scripted thread-queue driver, for what the real one never does.
#include <gmock/gmock.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "ZAL/par.h"
#include "ZAL/process.h"
#include "base/scope_exit.h"
#include "kavo_host/driver.h"
#include "platform_libs/libraries.h"
#include "ravix_invoke/memory_requests.h"
#include "ravix_process/drivers.h"
#include "ravix_process/lifecycle.h"
#include "ravix_process/process.h"
#include "root/install.h"
#include "root/journal.h"
#include "support/wait.h"
#include "wire/handles.h"
#include "wire/process_attributes.h"

namespace {

bool region_log_fails = false;

// What the runtime told its neighbours.
std::vector<uint32_t> quarantine_limits;
std::optional<uint32_t> quarantine_switch;
std::optional<uint32_t> loading_corner;

}  // namespace

extern "C" int __wrap__ZN5ravix19set_heap_uaf_configEPKNS_10uaf_configE(const uint32_t* limits) {
  if (limits) quarantine_limits.assign(limits, limits + 6);
  return 0;
}
extern "C" int __wrap__ZN5ravix15enable_heap_uafEj(uint32_t on) {
  quarantine_switch = on;
  return 0;
}
extern "C" void __wrap__ZN5ravix23set_loading_vote_cornerEj(uint32_t corner) {
  loading_corner = corner;
}

// The portal library stays started for the life of the program, since the root PD's connection
// keeps it, and so would keep the exit callback of the first start and refuse every later one.
extern "C" int __wrap__ZN5ravix17u2g_client_atexitEPFvPvES0_(void (*)(void*), void*) { return 0; }

extern "C" int __real__ZN5ravix27ravix_mem_iregion_log_allocEv();
extern "C" int __wrap__ZN5ravix27ravix_mem_iregion_log_allocEv() {
  return region_log_fails ? OMN_ERR_NOMEMORY : __real__ZN5ravix27ravix_mem_iregion_log_allocEv();
}

namespace ravix {
namespace {

using kavo_host::Words;
using test::eventually;
using testing::Contains;
using testing::ElementsAre;
using Call = std::vector<uint32_t>;

constexpr uint32_t kExiting = OMN_ERR_EXITING;

// Records every call. A method succeeds unless the test gave it a behaviour beforehand.
class ScriptedDriver : public kavo_host::Driver {
 public:
  int invoke(uint32_t number, Words words) override {
    const auto method = static_cast<ThreadQueue>(number);
    {
      const std::lock_guard lock(mutex_);
      calls_[method].emplace_back(words.rest().begin(), words.rest().end());
    }
    const auto behaviour = on.find(method);
    return behaviour == on.end() ? 0 : behaviour->second(words);
  }
  void close() override { closed = true; }

  std::vector<Call> calls(ThreadQueue method) {
    const std::lock_guard lock(mutex_);
    return calls_[method];
  }

  std::map<ThreadQueue, std::function<int(Words)>> on;
  std::atomic<bool> closed = false;

 private:
  std::mutex mutex_;
  std::map<ThreadQueue, std::vector<Call>> calls_;
};

class Runtime : public testing::Test {
 protected:
  Runtime() {
    kavo_host::register_driver(kThreadQueueDevice, queue);
    kavo_host::register_driver(kKernelMemoryDevice, std::make_shared<ScriptedDriver>());
    quarantine_limits.clear();
    quarantine_switch.reset();
    loading_corner.reset();
  }

  void start(uint32_t mode = 0, const std::vector<uint32_t>& attributes = {}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(attributes.data());
    root::install({}, {.mode = mode, .attributes = {bytes, bytes + 4 * attributes.size()}},
                  chip::UniqueFd(dup(journal.fd())));
    ASSERT_EQ(pl_lib_init(_pl_platform_oxi), 0);
    ASSERT_EQ(pl_lib_init(_pl_ravix_uprocess), 0);
  }
  // A start keeps its reference on the invocation layer for good, and start() takes one on the root
  // PD's driver. Both are given back, so that the next test finds the libraries beneath stopped:
  // the module table without this test's interfaces, and no handle of this test's root PD. The end
  // of the main loop disables the worker pool for the rest of the process; the next one needs it.
  void TearDown() override {
    pl_lib_deinit(_pl_ravix_uprocess);
    for (const auto& [library, refs] : kept_)
      while (library()->refs > refs) pl_lib_deinit(library);
    ZAL_par_enable();
  }

  // Gives the start-up thread the messages, and ends its loop once `done` holds. Other threads are
  // told to leave at once.
  void run(std::vector<invoke_msg> messages, std::function<bool()> done) {
    size_t next = 0;
    queue->on[ThreadQueue::GetMessage] = [&](Words words) {
      if (words.u32() != thread0) return OMN_ERR_EXITING;
      if (next == messages.size()) {
        EXPECT_TRUE(eventually(done));
        return OMN_ERR_EXITING;
      }
      *words.pointer<MessageRecord>() = {.header = messages[next++], .valid = 1};
      return OMN_SUCCESS;
    };
    EXPECT_EQ(ravix_uprocess_dispatchu(), 0);
  }

  static invoke_msg from(uint32_t tid, uint32_t handle = kRemotectlHandle) {
    return {.pid = 1, .tid = tid, .handle = handle};
  }

  root::Journal journal;
  const std::shared_ptr<ScriptedDriver> queue = std::make_shared<ScriptedDriver>();
  const uint32_t thread0 = kavo_thread_get_id();

 private:
  const std::pair<pl_lib_getter, uint32_t> kept_[2] = {
      {_pl_ravix_invoke, _pl_ravix_invoke()->refs}, {_pl_platform_oxi, _pl_platform_oxi()->refs}};
};

TEST_F(Runtime, AFailedStartReleasesOnlyWhatItTook) {
  // The invocation layer is started here too, since its own reference on "perf" would stay.
  const pl_lib_getter shared[] = {_pl_mod_table, _pl_u2g_client, _pl_perf, _pl_ravix_invoke};
  for (const pl_lib_getter library : shared) ASSERT_EQ(pl_lib_init(library), 0);
  const ScopeExit release([&] { pl_list_deinit(shared); });
  const auto references = [] {
    return Call{_pl_mod_table()->refs, _pl_u2g_client()->refs, _pl_perf()->refs};
  };
  const Call before = references();

  region_log_fails = true;
  EXPECT_EQ(pl_lib_init(_pl_ravix_uprocess), OMN_ERR_NOMEMORY);
  EXPECT_EQ(references(), before);
  pl_lib_deinit(_pl_ravix_uprocess);

  region_log_fails = false;
  kavo_host::register_driver(kKernelMemoryDevice, nullptr);
  EXPECT_EQ(pl_lib_init(_pl_ravix_uprocess), OMN_ERR_NODEVICE);
  EXPECT_EQ(references(), before);
  EXPECT_TRUE(queue->closed);
  EXPECT_FALSE(process_exists());
  EXPECT_EQ(ZAL_set_thread_params(4096, 100), OMN_ERR_NOTSTARTED);
}

TEST_F(Runtime, AFailedRegistrationWithdrawsTheVoteAndClosesTheDriver) {
  queue->on[ThreadQueue::RegisterProcess] = [&](Words) {
    EXPECT_FALSE(journal.votes().empty());
    return OMN_ERR_INUSE;
  };
  start();
  EXPECT_EQ(ravix_uprocess_dispatchu(), OMN_ERR_INUSE);
  EXPECT_THAT(journal.votes(), testing::IsEmpty());
  EXPECT_THAT(queue->calls(ThreadQueue::DeregisterThread), ElementsAre(Call{thread0, ~0u}));
  EXPECT_TRUE(queue->closed);
  EXPECT_FALSE(thread_queue().is_open());
}

TEST_F(Runtime, ShortQuarantineLimitsArePaddedAndTheClockVoteIsPassedOn) {
  start(kModeUseAfterFree, {2, 0x08000008, 100, 200, 0x07000004, 3});
  run({}, [] { return true; });
  EXPECT_THAT(quarantine_limits, ElementsAre(100, 200, 0, 0, 0, 0));
  EXPECT_EQ(quarantine_switch, 1u);
  EXPECT_EQ(loading_corner, 3u);
}

TEST_F(Runtime, LeakReportsExcludeTheQuarantineAndMinusOneIsNoClockVote) {
  start(kModeUseAfterFree | kModeLeakReport.encode(1), {1, 0x07000004, 0xffffffff});
  run({}, [] { return true; });
  EXPECT_EQ(quarantine_switch, std::nullopt);
  EXPECT_EQ(loading_corner, std::nullopt);
}

TEST_F(Runtime, AThreadThatCannotRegisterFailsItsCaller) {
  queue->on[ThreadQueue::RegisterThread] = [](Words) { return 99; };
  start();
  run({from(7)}, [&] { return !queue->calls(ThreadQueue::FailCaller).empty(); });
  EXPECT_THAT(queue->calls(ThreadQueue::FailCaller), Contains(Call{7, 99}));
}

TEST_F(Runtime, ListenersGetThreadsOfTheirOwnKind) {
  std::map<std::string, uint32_t> ids;  // written under the process mutex
  queue->on[ThreadQueue::RegisterThread] = [&](Words words) {
    ids[dsp_pointer<ThreadInfo>(words.rest()[3])->name] = words.rest()[0];
    return 0;
  };
  start();
  // Only the low 26 bits of a tid word are the thread's id.
  run({from(0x04000001), from(2, kListenerHandle), from(3, kListener1Handle)},
      [&] { return queue->calls(ThreadQueue::ReleaseMessage).size() == 3; });

  std::map<uint32_t, uint32_t> buffer_sizes;
  for (const Call& call : queue->calls(ThreadQueue::GetMessage)) buffer_sizes[call[0]] = call[3];
  EXPECT_EQ(buffer_sizes[ids["fr/0/1/0"]], 3072u);
  EXPECT_EQ(buffer_sizes[ids["ul/0/2/0"]], 12288u);
  EXPECT_EQ(buffer_sizes[ids["ul/0/3/0"]], 12288u);
}

TEST_F(Runtime, ACallerThatFindsTheHelpersQueueFullIsFailedAtOnce) {
  const auto last_caller_refused = [&] {
    return testing::Matches(Contains(Call{33, static_cast<uint32_t>(OMN_ERR_TIMEOUT)}))(
        queue->calls(ThreadQueue::FailCaller));
  };
  // No creation succeeds, and the helper is held up in reporting its first failure.
  queue->on[ThreadQueue::FailCaller] = [&](Words) { return !eventually(last_caller_refused); };
  start();
  ASSERT_EQ(ZAL_set_thread_params(ZAL_DEFAULT_STACK_SIZE, 300), 0);

  std::vector<invoke_msg> messages;
  for (uint32_t tid = 1; tid <= 33; ++tid) messages.push_back(from(tid));
  run(messages, [&] { return queue->calls(ThreadQueue::FailCaller).size() == 33; });
  EXPECT_TRUE(last_caller_refused());
  EXPECT_THAT(queue->calls(ThreadQueue::FailCaller),
              Contains(Call{32, static_cast<uint32_t>(OMN_ERR_THREADCREATE)}));
}

TEST_F(Runtime, BothRemoteMapsSendTheSameWordsAndAnExitEndsGuardedPoolTransfers) {
  queue->on[ThreadQueue::RemoteMap] = [](Words words) {
    *dsp_pointer<uint32_t>(words.rest()[7]) = 0x5000;
    return 0;
  };
  start();
  EXPECT_EQ(kavo_mem_mmap_remote(1, 2, 3, 4, 5, 0x0900000700000006), 0x5000u);
  EXPECT_EQ(kavo_mem_mmap_remote2(1, 0, 0x300000002, 0x500000004, 0x700000006, 9), 0x5000u);
  const auto words = ElementsAre(1, 2, 3, 4, 5, 6, 0x09000007, testing::_);
  EXPECT_THAT(queue->calls(ThreadQueue::RemoteMap), ElementsAre(words, words));

  EXPECT_EQ(ravix_remove_pages_rh_pool(0x1000, 0x2000, 3), 0);
  ravix_uprocess_exit();
  EXPECT_EQ(ravix_remove_pages_rh_pool(0x1000, 0x2000, 3), OMN_ERR_EXITING);
  EXPECT_EQ(ravix_add_pages_rh_pool(0x1000, 0x2000), OMN_ERR_EXITING);
  EXPECT_THAT(queue->calls(ThreadQueue::RemovePoolPages),
              ElementsAre(ElementsAre(testing::_, 0x1000, 0x03000000, 0x2000)));
}

TEST_F(Runtime, AnExitingProcessRefusesEveryMessage) {
  start();
  ravix_uprocess_exit();
  run({from(7)}, [] { return true; });
  EXPECT_THAT(queue->calls(ThreadQueue::Respond), ElementsAre(Call{thread0, kExiting, 0, 1}));
  EXPECT_THAT(queue->calls(ThreadQueue::FailCaller), Contains(Call{7, kExiting}));
  EXPECT_THAT(queue->calls(ThreadQueue::Requeue), testing::IsEmpty());
}

TEST_F(Runtime, AMessageTooLongForTheStartUpThreadEndsItsLoop) {
  start();
  queue->on[ThreadQueue::GetMessage] = [](Words) { return OMN_ERR_BUFFERTOOSMALL; };
  EXPECT_EQ(ravix_uprocess_dispatchu(), 0);
  // Its buffer never grows, so the message is not asked for again.
  EXPECT_EQ(queue->calls(ThreadQueue::GetMessage).size(), 1u);
  const uint32_t code = OMN_ERR_BUFFERTOOSMALL;
  EXPECT_THAT(queue->calls(ThreadQueue::ReleaseMessage), ElementsAre(Call{thread0, code}));
  EXPECT_THAT(queue->calls(ThreadQueue::FailCaller), ElementsAre(Call{0, code}));
}

TEST(ProcessQueries, WhatCannotBeAnsweredGetsItsOwnCode) {
  ZAL_userpd_params unknown{.type = ZAL_USERPD_APPLICATION_PID + 1};
  uint32_t highest = 0;
  uint32_t lowest = 0;
  const struct {
    const char* name;
    int code;
    int expected;
  } cases[] = {
      {"no request", ZAL_get_userpd_params(nullptr), OMN_ERR_BADPARM},
      {"an unknown request", ZAL_get_userpd_params(&unknown), OMN_ERR_BADREQUEST},
      {"no place for the type", ZAL_get_pd_type(nullptr), OMN_ERR_BADPARM},
      {"an exclusive range", ravix_get_exclusive_prio_range(&highest, &lowest),
       OMN_ERR_UNSUPPORTED},
      {"an early signal before the process", ravix_send_early_signal(1, 1), OMN_ERR_BADPTR},
  };
  for (const auto& [name, code, expected] : cases) EXPECT_EQ(code, expected) << name;
}

}  // namespace
}  // namespace ravix
