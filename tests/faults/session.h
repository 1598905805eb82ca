// The work that these tests give a PD of ravix_fault_shell, and how they find its leaks.
#pragma once

#include <gtest/gtest.h>

#include "apps/pd.h"
#include "shell/census.h"

namespace ravix::test {

[[nodiscard]] apps::PdOptions fault_shell_options();
// The service that the workload calls in reverse.
void offer_mirror(apps::Pd& pd);

// Calls the open workload, and fails the test if a success comes with the wrong bytes.
[[nodiscard]] int call_workload(apps::Pd& pd, const apps::Endpoint& module);
// Opens the workload, calls it and closes it. Gives the first error.
[[nodiscard]] int run_cycle(apps::Pd& pd);

// What a PD holds between cycles, when its collectors have given back all loans.
[[nodiscard]] census::Holdings holdings_at_rest(apps::Pd& pd);
// Whether the PD comes to have nothing on loan, and no more of anything than `level`. A PD that
// ends meanwhile has not.
[[nodiscard]] testing::AssertionResult returns_to(const census::Holdings& level, apps::Pd& pd);
[[nodiscard]] testing::AssertionResult heaps_within(const census::Holdings& level,
                                                    const census::Holdings& found);

}  // namespace ravix::test
