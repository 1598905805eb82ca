// The shared ring: lines go as text into a lent buffer, which the application reads in place.
#pragma once

#include <cstdint>

#include "loan.h"

namespace ravix::zintmsgd::ring {

// The caller keeps starts and stops from overlapping. The buffer must be larger than a RingOffset.
[[nodiscard]] int start(const LoanRequest& request, uint32_t filter, uint64_t& application_address);
// Wakes the readers and returns the buffer. Harmless when off.
void stop();
// Only wakes the readers, and takes no lock.
void abandon();

[[nodiscard]] bool is_on();
// A bit for each level that is forwarded.
[[nodiscard]] uint32_t filter();

// Writes a line, if the filter has its level.
int zintmsgd_ZAL_debug_hook_v1(uint32_t level, const char* text);
// Writes a line whatever its level.
int zintmsgd_ZAL_debug_hook_v2(const char* text);

// Waits for text, and returns how many bytes were written since the last wait. It ends early, and
// may then return 0, when the ring is off or the process exits.
[[nodiscard]] uint64_t wait();

}  // namespace ravix::zintmsgd::ring
