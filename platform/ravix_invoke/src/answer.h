// The ways in which a call's result reaches its caller.
#pragma once

#include "call.h"

namespace ravix {

[[nodiscard]] bool is_cpu_early_wakeup_supported();

// Lets a caller that cares about latency wake up while the outputs are still being written back.
// Returns whether it was told so; answer() must then complete the call.
[[nodiscard]] bool try_early_response(Call& call, int result);

// Answers a call that was served, in the way that its caller is waiting.
void answer(Call& call, int result, bool responded_early);

// The normal response.
void respond(Call& call, int result);

}  // namespace ravix
