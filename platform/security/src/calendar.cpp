/*
 * Turns a calendar date into a count of seconds by checking its fields, adding up whole days from
 * 1 January 1980 and then moving the start to 6 January.
 */
#include "calendar.h"

#include <array>

namespace ravix {
namespace {

// Between these, every fourth year is a leap year.
constexpr uint32_t kFirstYear = 1980;
constexpr uint32_t kLastYear = 2099;
constexpr uint32_t kDaysBeforeEpoch = 5;
constexpr uint32_t kFebruary = 2;
constexpr uint32_t kLeapCycle = 4;  // years
constexpr uint32_t kDaysPerYear = 365;
constexpr uint32_t kHoursPerDay = 24;
constexpr uint32_t kMinutesPerHour = 60;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr std::array<uint8_t, 12> kMonthLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

uint32_t month_length(uint32_t year, uint32_t month) {
  return kMonthLengths[month - 1] + (month == kFebruary && year % kLeapCycle == 0 ? 1 : 0);
}

// The month is checked before month_length uses it as an index.
bool is_valid(const Date& date) {
  return date.year >= kFirstYear && date.year <= kLastYear && date.month >= 1 &&
         date.month <= kMonthLengths.size() && date.day >= 1 &&
         date.day <= month_length(date.year, date.month) && date.hour < kHoursPerDay &&
         date.minute < kMinutesPerHour && date.second < kSecondsPerMinute;
}

}  // namespace

uint32_t pl_pbl_clk_julian_to_secs(const Date& date) {
  if (!is_valid(date)) return 0;
  // For 1981, years is 1 and (1 + 3) / 4 counts the leap day of 1980. For 1980 the term is 0, and
  // month_length supplies 29 February.
  const uint32_t years = date.year - kFirstYear;
  // A leap day for each leap year before this one; the first year is one.
  uint32_t days = years * kDaysPerYear + (years + kLeapCycle - 1) / kLeapCycle + date.day - 1;
  for (uint32_t month = 1; month < date.month; ++month) days += month_length(date.year, month);
  // 1 to 5 January 1980 are days 0 to 4, which would wrap in the subtraction below.
  if (days < kDaysBeforeEpoch) return 0;
  const uint32_t hours = (days - kDaysBeforeEpoch) * kHoursPerDay + date.hour;
  // The last second of 2099 gives 3786479999, which still fits in 32 bits.
  return (hours * kMinutesPerHour + date.minute) * kSecondsPerMinute + date.second;
}

}  // namespace ravix
