// Each allocation and each driver call fails in turn, in a PD that starts, opens a signed module,
// serves a call with reverse calls in it, closes the module and exits.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "chip/unique_fd.h"
#include "pack/pack.h"
#include "pd_test.h"
#include "root/device_config.h"
#include "session.h"
#include "shell/injection.h"
#include "support/temp_dir.h"
#include "workload.h"

namespace ravix::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// A shard takes every so many points, so that the shards can run side by side.
constexpr uint32_t kShards = 4;
#ifdef __SANITIZE_THREAD__
constexpr uint32_t kShardsRun = 1;  // a PD is dear there, and neighbouring points race alike
#else
constexpr uint32_t kShardsRun = kShards;
#endif
constexpr uint32_t kNoPoint = UINT32_MAX;

// The plan that each PD started from now on follows.
class SharedPlan {
 public:
  SharedPlan() {
    EXPECT_EQ(ftruncate(file_.get(), sizeof(FaultPlan)), 0);
    memory_ = mmap(nullptr, sizeof(FaultPlan), PROT_READ | PROT_WRITE, MAP_SHARED, file_.get(), 0);
    setenv(kPlanVariable, ("/proc/self/fd/" + std::to_string(file_.get())).c_str(), 1);
  }
  ~SharedPlan() {
    unsetenv(kPlanVariable);
    munmap(memory_, sizeof(FaultPlan));
  }

  FaultPlan& renew(Fault fault, uint32_t target) { return *new (memory_) FaultPlan{fault, target}; }

 private:
  chip::UniqueFd file_{memfd_create("fault-plan", 0)};
  void* memory_;
};

// Kills a PD that outlasts our patience, and so turns a hang into a failure that names its point.
class Watchdog {
 public:
  explicit Watchdog(const FaultPlan& plan)
      : thread_([&plan, ended = ended_.get_future()] {
          if (ended.wait_for(2 * kPatience) == std::future_status::ready) return;
          if (const pid_t pid = plan.pid) kill(pid, SIGKILL);
        }) {}
  ~Watchdog() { ended_.set_value(); }

 private:
  std::promise<void> ended_;
  std::jthread thread_;
};

std::string describe_point(const FaultPlan& plan) {
  std::ostringstream text;
  text << "point " << plan.target << ": addr2line -pfiCe " RAVIX_FAULT_SHELL << std::hex;
  for (const uint32_t address : plan.call_stack) {
    if (address != 0) text << ' ' << address - 1;
  }
  return text.str();
}

class EachInTurn : public testing::TestWithParam<std::tuple<Fault, uint32_t>> {
 protected:
  void SetUp() override {
    const FaultPlan& plan = shared_.renew(Fault::None, kNoPoint);
    apps::Pd pd(fault_shell_options());
    offer_mirror(pd);
    ASSERT_EQ(run_cycle(pd), 0);
    level_at_rest_ = holdings_at_rest(pd);
    ASSERT_TRUE(pd.stop().clean());
    level_at_exit_ = plan.left_at_exit;
  }

  // One life of a PD. Gives the kind of its outcome.
  std::string live(FaultPlan& plan) {
    const Watchdog watchdog(plan);
    std::optional<apps::Pd> pd;
    try {
      pd.emplace(fault_shell_options());
    } catch (const apps::Error& error) {
      log_ = error.what();
      EXPECT_TRUE(plan.struck);
      if (error.code() == OMN_ERR_NOTSTARTED) {
        EXPECT_THAT(log_, HasSubstr("exited with status 0"));
      }
      return "start refused";
    }
    const bool struck_at_start = plan.struck;
    offer_mirror(*pd);
    const int code = run_cycle(*pd);
    EXPECT_TRUE(code == OMN_SUCCESS || plan.struck);
    // The collectors' work belongs to the cycle.
    EXPECT_TRUE(eventually([&] { return plan.struck || pd->lent_bytes() == 0; }));
    const testing::AssertionResult recovered = recovers(*pd, plan, struck_at_start);

    const apps::ExitStatus status = pd->stop();
    log_ = pd->log() + pd->output();
    if (plan.fatal_message.front()) {
      // How the heaps stop a PD whose loader pages cannot be given back. Any other stop is a fault.
      EXPECT_STREQ(plan.fatal_message.data(), "Assertion 0 failed");
      EXPECT_FALSE(pd->journal().all<root::CrashReport>().empty());
      return "stopped";
    }
    EXPECT_TRUE(status.clean()) << "the PD " << describe(status);
    if (plan.memory_stranded) return "memory stranded";
    EXPECT_TRUE(recovered);
    EXPECT_TRUE(heaps_within(level_at_exit_, plan.left_at_exit));
    return code == OMN_SUCCESS ? "success" : "error";
  }

  testing::AssertionResult recovers(apps::Pd& pd, const FaultPlan& plan, bool struck_at_start) {
    if (!plan.struck) return testing::AssertionSuccess();
    const int code = run_cycle(pd);
    // A PD does start without its search path or its default code group, and then loads nothing.
    if (struck_at_start && code == OMN_ERR_LOADFAILED) return testing::AssertionSuccess();
    if (code != OMN_SUCCESS) {
      return testing::AssertionFailure() << "the next cycle gave " << apps::describe(code);
    }
    if (plan.memory_stranded) return testing::AssertionSuccess();
    return returns_to(level_at_rest_, pd);
  }

  SharedPlan shared_;
  census::Holdings level_at_rest_{};
  census::Holdings level_at_exit_{};
  std::string log_;
};

TEST_P(EachInTurn, FailsWithoutAHangAWildAccessOrALeak) {
  const auto [fault, shard] = GetParam();
  std::map<std::string, int> outcomes;
  for (uint32_t point = shard;; point += kShards) {
    FaultPlan& plan = shared_.renew(fault, point);
    const std::string outcome = live(plan);
    for (const char* report : {"Sanitizer", "runtime error:"}) {
      EXPECT_THAT(log_, Not(HasSubstr(report)));
    }
    ASSERT_FALSE(HasFailure()) << describe_point(plan) << '\n' << log_;
    if (!plan.struck) break;
    ++outcomes[outcome];
  }
  for (const auto& [outcome, count] : outcomes) std::cout << outcome << ": " << count << '\n';
  // Else the wrappers have lost their hold on the shell. Which kinds of outcome a shard meets
  // depends on how the PD's threads interleave, since that moves the points; that some are felt
  // does not.
  int felt = 0;
  for (const auto& [outcome, count] : outcomes) felt += outcome == "success" ? 0 : count;
  EXPECT_GT(felt, 0);
}

// The device holds a configuration by which every module must state its version, which the workload
// does not: signed, or unsigned with its digests among the device's properties. Whatever fails
// while the PD starts and loads it, the workload never opens: a failure of the configuration's load
// is no verdict of the device's, and leaves no rules out.
class EachInTurnWithRules : public testing::TestWithParam<std::tuple<Fault, bool>> {
 protected:
  EachInTurnWithRules() {
    constexpr std::string_view kPlace = "<the section's text>";
    constexpr std::string_view kText = R"({"version_enable": 1})";
    std::vector<uint8_t> object = pack::read_file(OEMCONFIG);
    const auto place = std::search(object.begin(), object.end(), kPlace.begin(), kPlace.end());
    std::copy_n(kText.data(), kText.size() + 1, place);
    const bool is_signed = std::get<1>(GetParam());
    const pack::Module module =
        is_signed ? pack::pack_signed(object, KEYS) : pack::pack_unsigned(object);
    if (!is_signed)
      device_ = root::parse_device_config(pack::static_hashes_json(module, "oemconfig.so"));
    device_.local_root = dsp_files_.path();
    pack::write_file(dsp_files_.path() / "oemconfig.so", module.file);
  }

  apps::PdOptions options() const {
    apps::PdOptions options = fault_shell_options();
    options.device = device_;
    return options;
  }

  SharedPlan shared_;
  TempDir dsp_files_;
  root::DeviceConfig device_;
};

TEST_P(EachInTurnWithRules, NoModuleWithoutAVersionOpens) {
  std::map<std::string, int> outcomes;
  for (uint32_t point = 0;; ++point) {
    FaultPlan& plan = shared_.renew(std::get<0>(GetParam()), point);
    const Watchdog watchdog(plan);
    std::string outcome = "start refused";
    std::string log;
    try {
      apps::Pd pd(options());
      offer_mirror(pd);
      const int code = error_of([&] { static_cast<void>(pd.open(workload::kName)); });
      outcome = code == OMN_SUCCESS ? "opened" : "refused";
      static_cast<void>(pd.stop());
      log = pd.log();
    } catch (const apps::Error& error) {
      log = error.what();
    }
    ASSERT_NE(outcome, "opened") << describe_point(plan) << '\n' << log;
    if (!plan.struck) {
      EXPECT_THAT(log, HasSubstr("Library loading failed, as library doesn't have version"));
      break;
    }
    ++outcomes[outcome];
  }
  for (const auto& [outcome, count] : outcomes) std::cout << outcome << ": " << count << '\n';
}

INSTANTIATE_TEST_SUITE_P(Faults, EachInTurnWithRules,
                         testing::Combine(testing::Values(Fault::Allocation, Fault::DriverCall),
                                          testing::Bool()));

INSTANTIATE_TEST_SUITE_P(Allocations, EachInTurn,
                         testing::Combine(testing::Values(Fault::Allocation),
                                          testing::Range(0u, kShardsRun)));
INSTANTIATE_TEST_SUITE_P(DriverCalls, EachInTurn,
                         testing::Combine(testing::Values(Fault::DriverCall),
                                          testing::Range(0u, kShardsRun)));

}  // namespace
}  // namespace ravix::test
