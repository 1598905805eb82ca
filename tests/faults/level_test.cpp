// Long use leaves a PD's heaps, loans, mappings, threads and descriptors as they were.
#include <filesystem>

#include "pd_test.h"
#include "session.h"
#include "workload.h"

namespace ravix::test {
namespace {

// A leak shows in the census, which needs no sanitizer.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRepeats = 100;
#else
constexpr int kRepeats = 1000;
#endif

// The application's own: it opens the modules' files, and maps what it lends.
size_t own_descriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

class LongUse : public PdTest {
 protected:
  void SetUp() override {
    offer_mirror(start(fault_shell_options()));
    ASSERT_EQ(run_cycle(pd()), 0);
    level_ = holdings_at_rest(pd());
    descriptors_ = own_descriptors();
  }

  void expect_level() {
    EXPECT_TRUE(returns_to(level_, pd()));
    EXPECT_EQ(own_descriptors(), descriptors_);
  }

  census::Holdings level_{};
  size_t descriptors_ = 0;
};

TEST_F(LongUse, ManyCyclesOfOpenCallAndCloseLeaveAllLevel) {
  for (int cycle = 0; cycle < kRepeats; ++cycle) ASSERT_EQ(run_cycle(pd()), 0) << "cycle " << cycle;
  expect_level();
}

TEST_F(LongUse, ManyShortLivedCallersLeaveAllLevel) {
  constexpr int kAtOnce = 4;
  apps::Handle module = pd().open(workload::kName);
  const auto call_once = [&](int) { EXPECT_EQ(call_workload(pd(), module), 0); };
  for (int callers = 0; callers < kRepeats && !HasFailure(); callers += kAtOnce) {
    on_threads(kAtOnce, call_once);
  }
  EXPECT_EQ(module.close(), 0);
  // A mailbox, and the mapping of its memory, is kept for the next caller.
  level_.mappings += kAtOnce;
  expect_level();
}

}  // namespace
}  // namespace ravix::test
