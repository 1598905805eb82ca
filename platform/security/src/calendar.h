// Calendar dates as the DSP's clock counts them.
#pragma once

#include <cstdint>

namespace ravix {

struct Date {
  uint32_t year, month, day, hour, minute, second;
};

// Seconds since the start of 6 January 1980; 0 for a date that is invalid, earlier, or after 2099.
[[nodiscard]] uint32_t pl_pbl_clk_julian_to_secs(const Date& date);

}  // namespace ravix
