// The PD's default vote and its loading vote.
#pragma once

namespace ravix::power {

// Returns to the state before the first vote, without a word to the root PD.
void forget_own_votes();

}  // namespace ravix::power
