#include <gmock/gmock.h>

#include "drivers/power_votes.h"
#include "new_root_pd.h"
#include "platform_libs/libraries.h"
#include "support/kavo_threads.h"
#include "support/log_capture.h"

// Two sections of this program play two loaded modules, so the real frames name the voter.
extern "C" const char __start_module_a[], __stop_module_a[], __start_module_b[], __stop_module_b[];
#define IN_MODULE_A [[gnu::section("module_a"), gnu::noinline]]
#define IN_MODULE_B [[gnu::section("module_b"), gnu::noinline]]

namespace ravix {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

std::string path_of_a = "a.so";
bool shell_is_known = true;
bool exiting = false;

extern "C" int __wrap__ZN5ravix19ravix_get_skel_nameEjPcj(uint32_t address, char* name,
                                                          uint32_t size) {
  const auto within = [&](const char* start, const char* stop) {
    return address >= dsp_address(start) && address < dsp_address(stop);
  };
  const char* path = within(__start_module_a, __stop_module_a)   ? path_of_a.c_str()
                     : within(__start_module_b, __stop_module_b) ? "b.so"
                     : shell_is_known                            ? "_rtld_anonymous"
                                                                 : nullptr;
  if (path) snprintf(name, size, "%s", path);
  return path != nullptr;
}

extern "C" bool __wrap__ZN5ravix18is_process_exitingEi(int) { return exiting; }

// The allocation that brings this to 0 fails.
int allocations_left = -1;
bool allocation_fails() { return allocations_left > 0 && --allocations_left == 0; }

extern "C" {
void* __real__ZN5ravix16rpc_stack_callocEmm(size_t count, size_t size);
void* __real__ZN5ravix10rpc_mallocEm(size_t size);
void* __real___wrap_malloc(size_t size);

void* __wrap__ZN5ravix16rpc_stack_callocEmm(size_t count, size_t size) {
  return allocation_fails() ? nullptr : __real__ZN5ravix16rpc_stack_callocEmm(count, size);
}
void* __wrap__ZN5ravix10rpc_mallocEm(size_t size) {
  return allocation_fails() ? nullptr : __real__ZN5ravix10rpc_mallocEm(size);
}
void* __wrap___wrap_malloc(size_t size) {
  return allocation_fails() ? nullptr : __real___wrap_malloc(size);
}
}

void* context(uint32_t number) { return dsp_pointer(number); }

ZAL_power_set_req request_for(uint8_t corner, uint8_t type = 7) {
  ZAL_power_set_req request{.type = type};
  request.dcvs_v2.set_dcvs_params = 1;
  request.dcvs_v2.target_corner = corner;
  return request;
}

IN_MODULE_A int a_votes(uint32_t number, ZAL_power_set_req request) {
  return ZAL_power_set(context(number), &request);
}
IN_MODULE_B int b_votes(uint32_t number, ZAL_power_set_req request) {
  return ZAL_power_set(context(number), &request);
}
IN_MODULE_A int a_votes_through_b(uint32_t number, ZAL_power_set_req request) {
  return b_votes(number, request);
}
IN_MODULE_A int a_destroys(uint32_t number) { return ZAL_power_destroy_client(context(number)); }
IN_MODULE_B int b_destroys(uint32_t number) { return ZAL_power_destroy_client(context(number)); }
IN_MODULE_A int a_loads() { return ravix_user_power_set_loading_vote("b.so"); }

class Ledger : public testing::Test {
 protected:
  // "module:corner" for each vote that stands.
  std::vector<std::string> ledger() const {
    std::vector<std::string> votes;
    for (const root::Vote& vote : root_.journal.votes()) {
      votes.push_back(vote.module + ":" + std::to_string(vote.request.dcvs_v2.target_corner));
    }
    return votes;
  }

  test::NewRootPd root_;
  test::LogCapture log_;
};

class Power : public Ledger {
 protected:
  static constexpr uint32_t kSet = 0x10d, kDestroy = 0x117, kMode = 0x110;
  static constexpr int kRefusal = 77;

  test::DriverTap& tap_ = test::DriverTap::insert(kPlatformDriverName);
};

TEST_F(Power, TheDefaultVoteFollowsTheModeWord) {
  const struct {
    uint32_t mode;
    int result;
    uint8_t corner;
  } cases[] = {{0, 0, 4}, {0x8, 0, 1}, {0x20000, 0, 1}, {0x8, kRefusal, 4}};
  for (const auto& c : cases) {
    tap_.answers[kMode] = [&](kavo_host::Words words) {
      *words.pointer<uint32_t>() = c.mode;
      return c.result;
    };
    ASSERT_EQ(ravix_user_power_set_pd_vote(), 0);
    const auto votes = root_.journal.votes();
    ASSERT_EQ(votes.size(), 1u);
    using Bytes = std::array<uint8_t, 120>;
    EXPECT_EQ(std::bit_cast<Bytes>(votes[0].request),
              (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0xe9, 3, 0, 0, 1, 0, 0, 0, c.corner}));
  }
}

TEST_F(Power, ThePdsVotesComeAndGoUntilAModuleVotes) {
  EXPECT_EQ(ravix_user_power_reset_loading_vote("a.so"), OMN_ERR_NOTREADY);
  ASSERT_EQ(ravix_user_power_set_pd_vote(), 0);
  EXPECT_EQ(a_loads(), 0);
  EXPECT_EQ(a_loads(), 0);
  EXPECT_EQ(ravix_user_power_reset_loading_vote("b.so"), 0);
  EXPECT_THAT(ledger(), ElementsAre("RAVIX_SHELL:4", "RAVIX_SHELL:255"));
  EXPECT_EQ(ravix_user_power_reset_loading_vote("b.so"), 0);
  EXPECT_EQ(ravix_user_power_reset_loading_vote("b.so"), 0);
  EXPECT_EQ(log_.count("Resetting loading vote without a valid vote"), 1u);
  EXPECT_THAT(ledger(), ElementsAre("RAVIX_SHELL:4", "RAVIX_SHELL:0"));

  // A vote in the middle of a load does not cost later loads their vote.
  EXPECT_EQ(a_loads(), 0);
  EXPECT_EQ(a_votes(1, request_for(6)), 0);
  EXPECT_THAT(ledger(), ElementsAre("a.so:6"));
  EXPECT_EQ(ravix_user_power_reset_loading_vote("b.so"), OMN_ERR_NOTREADY);
  set_loading_vote_corner(9);
  EXPECT_EQ(a_loads(), 0);
  EXPECT_THAT(ledger(), ElementsAre("a.so:6", "RAVIX_SHELL:9"));
}

TEST_F(Power, SomeRequestsNeverReachTheRootPd) {
  const struct {
    uint32_t context;
    uint8_t type;
    int code;
    size_t votes_left;
  } cases[] = {
      {0, 7, OMN_ERR_BADCONTEXT, 1}, {1, 2, 0, 1}, {1, 4, -3, 0}, {1, 6, -3, 0}, {1, 16, 0, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(ravix_user_power_set_pd_vote(), 0);
    EXPECT_EQ(a_votes(c.context, request_for(6, c.type)), c.code);
    EXPECT_EQ(ledger().size(), c.votes_left) << "type " << +c.type;
  }
  EXPECT_EQ(ZAL_power_set(context(1), nullptr), OMN_ERR_BADPARM);
}

TEST_F(Power, TwoModulesWithOneContextHoldTwoVotes) {
  EXPECT_EQ(a_votes(1, request_for(2)), 0);
  EXPECT_EQ(b_votes(1, request_for(7)), 0);
  EXPECT_EQ(a_votes_through_b(1, request_for(3)), 0);
  EXPECT_THAT(ledger(), ElementsAre("a.so:3", "b.so:7"));
  ZAL_power_state state{};
  EXPECT_EQ(ZAL_power_get(nullptr, &state), 0);
  EXPECT_EQ(std::tie(state.votes, state.corner), std::tuple(2u, 7u));

  EXPECT_EQ(a_destroys(1), 0);
  EXPECT_EQ(a_destroys(1), OMN_ERR_NOTALLOWED);
  EXPECT_TRUE(log_.contains("is shared with b.so"));
  EXPECT_EQ(a_destroys(2), OMN_ERR_BADSTATE);
  EXPECT_EQ(a_destroys(0), OMN_ERR_BADCONTEXT);
  EXPECT_THAT(ledger(), ElementsAre("b.so:7"));
  EXPECT_EQ(b_destroys(1), 0);
  EXPECT_THAT(ledger(), IsEmpty());
}

TEST_F(Power, ARefusalLeavesStandingVotesDestroyable) {
  ASSERT_EQ(a_votes(1, request_for(2)), 0);
  ASSERT_EQ(ravix_user_power_set_pd_vote(), 0);
  tap_.answer(kSet, kRefusal);
  tap_.answer(kDestroy, kRefusal);
  EXPECT_EQ(a_votes(1, request_for(3)), kRefusal);
  EXPECT_EQ(a_votes(2, request_for(3)), kRefusal);
  EXPECT_EQ(a_destroys(1), kRefusal);
  ravix_release_skel_vote("a.so");
  EXPECT_THAT(ledger(), ElementsAre("a.so:2", "RAVIX_SHELL:4"));

  tap_.answers.clear();
  EXPECT_EQ(a_destroys(2), OMN_ERR_BADSTATE);
  EXPECT_EQ(a_destroys(1), 0);
  EXPECT_EQ(b_votes(1, request_for(5)), 0);
  EXPECT_THAT(ledger(), ElementsAre("b.so:5"));
}

TEST_F(Power, UnloadingEndsAllOfAModulesVotesHoweverLongItsPath) {
  path_of_a = std::string(100, 'a');
  for (uint32_t number = 1; number <= 3; ++number) ASSERT_EQ(a_votes(number, request_for(2)), 0);
  ASSERT_EQ(b_votes(1, request_for(3)), 0);
  exiting = true;
  ravix_release_skel_vote(path_of_a.c_str());
  EXPECT_EQ(ledger().size(), 4u);
  exiting = false;
  ravix_release_skel_vote(path_of_a.c_str());
  EXPECT_THAT(ledger(), ElementsAre("b.so:3"));
  path_of_a = "a.so";
}

TEST_F(Power, ACallerInNoLoadedObjectIsRefused) {
  ZAL_power_set_req request = request_for(2);
  shell_is_known = false;
  EXPECT_EQ(ZAL_power_set(context(1), &request), OMN_ERR_BADSTATE);
  EXPECT_TRUE(log_.contains("Not able to create internal context"));
  shell_is_known = true;
  EXPECT_EQ(ZAL_power_set(context(1), &request), 0);
  EXPECT_THAT(ledger(), ElementsAre("RAVIX_SHELL:2"));
}

TEST_F(Power, EachFailedAllocationRefusesTheVoteAndNoMore) {
  for (int failing = 1;; ++failing) {
    allocations_left = failing;
    const int code = a_votes(1, request_for(2));
    if (std::exchange(allocations_left, -1) > 0) {
      EXPECT_EQ(code, 0);
      EXPECT_GT(failing, 3);
      return;
    }
    EXPECT_EQ(code, OMN_ERR_NOSTACKMEMORY) << "allocation " << failing;
    EXPECT_THAT(ledger(), IsEmpty());
    EXPECT_EQ(a_destroys(1), OMN_ERR_BADSTATE);
    ravix_release_skel_vote("a.so");
  }
}

TEST_F(Power, DebugLoggingDescribesEachVote) {
  ZAL_power_set_req request{.type = 10};
  request.dcvs_v2_update = {.update_param = 2, .latency = {1, 500}};
  ASSERT_EQ(a_votes(1, request), 0);
  EXPECT_THAT(log_.messages(), IsEmpty());
  set_debug_logging_mode(0x2000);
  ASSERT_EQ(a_votes(1, request), 0);
  EXPECT_TRUE(log_.contains("skel name:a.so"));
  EXPECT_TRUE(log_.contains("latency_payload set_latency: 1, latency: 500"));
  set_debug_logging_mode(0);
}

TEST_F(Power, StoppingTheLibraryForgetsEveryClient) {
  ASSERT_EQ(pl_lib_init(_pl_platform_oxi), 0);
  ASSERT_EQ(a_votes(1, request_for(2)), 0);
  ASSERT_EQ(a_loads(), 0);
  pl_lib_deinit(_pl_platform_oxi);
  EXPECT_EQ(a_destroys(1), OMN_ERR_BADSTATE);
  EXPECT_EQ(ravix_user_power_reset_loading_vote("b.so"), OMN_ERR_NOTREADY);
}

TEST_F(Ledger, ConcurrentLoadsAndVotesLeaveNoVoteRaised) {
  ASSERT_EQ(ravix_user_power_set_pd_vote(), 0);
  test::race(6, [](int thread) {
    for (int round = 0; round < 200; ++round) {
      EXPECT_EQ(a_loads(), 0);
      if (thread % 2 == 0) {
        EXPECT_EQ(a_votes(thread + 1, request_for(2)), 0);
        EXPECT_EQ(a_destroys(thread + 1), 0);
      }
      ravix_user_power_reset_loading_vote("b.so");
    }
  });
  EXPECT_THAT(ledger(), ElementsAre("RAVIX_SHELL:0"));
}

}  // namespace
}  // namespace ravix
