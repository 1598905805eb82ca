// Creating counters.
#include "perf/perf.h"

#include <gtest/gtest.h>

#include "omn_errors.h"

namespace ravix {
namespace {

// A word that is not 0 is another counter's already, which a second node would take over.
TEST(Perf, ACounterNeedsAWordOfItsOwnThatIsStillZero) {
  auto* const other = reinterpret_cast<PerfNode*>(0x1000);
  static PerfHandle taken{other};
  EXPECT_EQ(perf_init("perf_test_taken", &taken), OMN_ERR_BADPTR);
  EXPECT_EQ(taken.load(), other);
  EXPECT_EQ(perf_init("perf_test_nowhere", nullptr), OMN_ERR_BADPTR);

  static PerfHandle fresh;
  EXPECT_EQ(perf_init("perf_test_fresh", &fresh), OMN_SUCCESS);
  EXPECT_EQ(fresh.load(), nullptr) << "a new counter is off";
}

}  // namespace
}  // namespace ravix
