// Either process is killed at a random moment under load, and the other must notice.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

#include "pd_test.h"
#include "session.h"
#include "support/temp_dir.h"
#include "transport/drivers.h"

namespace ravix::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr int kKills = 20;

// Keeps the loader, the heaps' growth, the listener and thread creation busy until calls fail.
void load(apps::Pd& pd) {
  const auto until_gone = [](const std::function<int()>& step) {
    int code = OMN_SUCCESS;
    while (code == OMN_SUCCESS) code = step();
    EXPECT_EQ(code, OMN_ERR_NOPROCESS);
  };
  const auto on_a_new_thread = [&] {
    int code = OMN_SUCCESS;
    std::jthread([&] { code = run_cycle(pd); }).join();
    return code;
  };
  on_threads(3, [&](int index) {
    until_gone([&] { return index == 0 ? on_a_new_thread() : run_cycle(pd); });
  });
}

class SuddenDeath : public PdTest {
 protected:
  // Up to the time of a few cycles, and short ones as likely as long ones.
  microseconds random_moment() {
    const double exponent = std::uniform_real_distribution(6.0, 16.0)(random_);
    return microseconds(static_cast<int>(std::exp2(exponent)));
  }

  void note_reaction(Clock::time_point killed_at) {
    slowest_ = std::max(slowest_, duration_cast<microseconds>(Clock::now() - killed_at));
  }

  void TearDown() override {
    std::cout << "slowest reaction: " << slowest_.count() << " us\n";
    PdTest::TearDown();
  }

 private:
  std::mt19937 random_{std::random_device()()};
  microseconds slowest_{};
};

TEST_F(SuddenDeath, OfThePdFailsEveryCallAndEndsTheListener) {
  for (int round = 0; round < kKills && !HasFailure(); ++round) {
    offer_mirror(start(fault_shell_options()));
    expect_unclean_exit();
    std::jthread callers([&] { load(pd()); });
    std::this_thread::sleep_for(random_moment());

    const Clock::time_point killed_at = Clock::now();
    ASSERT_EQ(kill(pd().pid(), SIGKILL), 0);
    callers.join();
    EXPECT_EQ(pd().stop().signal, SIGKILL);
    note_reaction(killed_at);
  }
}

// Starts an application of its own, which starts a PD and puts it under load.
pid_t fork_application() {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  apps::PdOptions options = fault_shell_options();
  options.capture_output = false;
  try {
    apps::Pd pd(options);
    offer_mirror(pd);
    load(pd);
  } catch (const apps::Error& error) {
    std::cerr << error.what() << '\n';
  }
  _exit(EXIT_FAILURE);
}

TEST_F(SuddenDeath, OfTheApplicationEndsItsPdAlsoWhileThatStarts) {
  // The orphan becomes our child, so that we learn how it ends.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (int round = 0; round < kKills && !HasFailure(); ++round) {
    const pid_t application = fork_application();
    ASSERT_GT(application, 0);
    const std::string children = "/proc/" + std::to_string(application) + "/task/" +
                                 std::to_string(application) + "/children";
    EXPECT_TRUE(eventually([&] { return !read_file(children).empty(); }));
    std::this_thread::sleep_for(4 * random_moment());

    const Clock::time_point killed_at = Clock::now();
    int status = 0;
    ASSERT_EQ(kill(application, SIGKILL), 0);
    ASSERT_EQ(waitpid(application, &status, 0), application);
    EXPECT_TRUE(testing::KilledBySignal(SIGKILL)(status));
    ASSERT_TRUE(eventually([&] { return waitpid(-1, &status, WNOHANG) > 0; }));
    note_reaction(killed_at);
    EXPECT_TRUE(testing::ExitedWithCode(transport::kOrphanedStatus)(status)) << status;
  }
}

}  // namespace
}  // namespace ravix::test
