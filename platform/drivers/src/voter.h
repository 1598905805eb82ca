// Placing and destroying a vote in the name of a module, or of the shell.
#pragma once

#include <optional>

#include "ZAL/power.h"
#include "vote_table.h"

namespace ravix::power {

inline constexpr char kShellName[] = "RAVIX_SHELL";

struct Voter {
  std::optional<SkelName> name;  // none when the call came from no loaded object
  uint32_t address;              // of the code that votes; the root PD records it
};

int place_vote(const Voter& voter, void* context, const ZAL_power_set_req& request);
// Failures are logged.
int destroy_vote(const Voter& voter, void* context);

// Describes a vote, when debug logging is on.
void log_vote(const ZAL_power_set_req& request, void* context, const SkelName& skel,
              void* internal_context);

}  // namespace ravix::power
