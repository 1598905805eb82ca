// Time, from the 19.2 MHz system timer.
#pragma once

#include <cstdint>

#include "kavo/system.h"

namespace ravix {

[[nodiscard]] constexpr uint64_t ticks_to_us(uint64_t ticks) {
  constexpr uint64_t kTicksPerTenMicroseconds = KAVO_TICKS_PER_SECOND / 100'000;
  return ticks * 10 / kTicksPerTenMicroseconds;
}

[[nodiscard]] inline uint64_t now_us() { return ticks_to_us(kavo_sysclock_get_hw_ticks()); }

}  // namespace ravix
