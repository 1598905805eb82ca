// Reading a double from text.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "ZAL/std.h"
#include "characters.h"
#include "std/dtoa.h"

namespace ravix {
namespace {

using text::kDecimal;
using text::kHexadecimal;

constexpr int kHexDigitBits = 4;

// Further digits only move the point.
constexpr int kMostDecimalDigits = std::numeric_limits<double>::max_digits10;
constexpr int kMostHexDigits = 60;

constexpr int kLargestPlace = std::numeric_limits<double>::max_exponent10;
// The place of the smallest subnormal, 4.94e-324. A number led by a digit further down is below
// half of it, and reads as 0.
constexpr int kSmallestPlace = -324;

// At the smallest place a double holds 0, 1 or 2 times the smallest subnormal, and a number rounds
// to one of them by where it lies against the two halfway points 2^-1075 (2.4703282292...e-324)
// and 3 * 2^-1075 (7.4109846876...e-324). Division cannot say which side a number is on; its
// digits can. These are the two points' first 17 digits: neither has fewer, so a number of 17
// digits is above a point exactly when its digits are greater.
constexpr std::array<uint64_t, 2> kHalfwayDigits = {24703282292062327, 74109846876186981};

struct Word {
  const char* text;
  double value;
};

constexpr Word kWords[] = {
    {"INFINITY", std::numeric_limits<double>::infinity()},
    {"INF", std::numeric_limits<double>::infinity()},
    {"NAN", std::bit_cast<double>(~uint64_t{0})},
};

// digits * base^scale, whose leading digit stands at base^place.
struct Number {
  double digits = 0;
  uint64_t exact_digits = 0;  // the same digits, exact when they are decimal
  int place = 0;
  int scale = 0;
};

// -1 for a character that is no digit of the base.
int digit_value(char ch, int base) {
  const auto* const digits = text::digit_set(false);
  const auto* found = static_cast<const char*>(std_memchr(digits, std_tolower(ch), base));
  return found ? static_cast<int>(found - digits) : -1;
}

Number ParseNumber(const char*& cursor, int base) {
  const int most_digits = base == kDecimal ? kMostDecimalDigits : kMostHexDigits;
  Number number;
  int significant = 0;
  for (bool after_point = false;; ++cursor) {
    if (*cursor == '.' && !after_point) {
      after_point = true;
      continue;
    }
    const int digit = digit_value(*cursor, base);
    if (digit < 0) break;
    if (significant < most_digits) {
      number.digits = number.digits * base + digit;
      number.exact_digits = number.exact_digits * base + digit;
      if (number.digits != 0) ++significant;
      if (after_point) --number.scale;
    } else if (!after_point) {
      ++number.scale;
    }
  }
  number.place = number.scale + significant - 1;
  return number;
}

double scale_by_ten(double value, int power) {
  if (power >= 0) return value * fp_pow_10(power);
  // The divisor of a tiny number is itself too large for a double.
  if (power < -kLargestPlace) {
    return value / fp_pow_10(-kLargestPlace - power) / fp_pow_10(kLargestPlace);
  }
  return value / fp_pow_10(-power);
}

// A decimal number whose leading digit stands at kSmallestPlace, to the nearest double.
double nearest_smallest_multiple(const Number& number) {
  uint64_t digits = number.exact_digits;
  for (int kept = number.place - number.scale + 1; kept < kMostDecimalDigits; ++kept) {
    digits *= kDecimal;
  }
  const auto above =
      std::ranges::count_if(kHalfwayDigits, [&](uint64_t point) { return digits > point; });
  return static_cast<double>(above) * std::numeric_limits<double>::denorm_min();
}

double decimal_value(const Number& number, int exponent) {
  const int place = smath_Add(number.place, exponent);
  if (number.digits == 0 || place < kSmallestPlace) return 0;
  if (place > kLargestPlace) return HUGE_VAL;
  if (place == kSmallestPlace) return nearest_smallest_multiple(number);
  return scale_by_ten(number.digits, number.scale + exponent);
}

// 0, and the cursor stays, unless `letter` and a number follow.
int take_exponent(const char*& cursor, char letter) {
  if (std_tolower(*cursor) != letter) return 0;
  const char* digits = cursor + 1;
  const bool negative = *digits == '-';
  if (negative || *digits == '+') ++digits;
  if (!text::is_digit(*digits)) return 0;

  cursor = digits;
  const double size = decimal_value(ParseNumber(cursor, kDecimal), 0);
  const int exponent = static_cast<int>(std::min<double>(size, INT32_MAX));
  return negative ? -exponent : exponent;
}

double take_decimal_number(const char*& cursor) {
  const Number number = ParseNumber(cursor, kDecimal);
  return decimal_value(number, take_exponent(cursor, 'e'));
}

double take_hexadecimal_number(const char*& cursor) {
  const Number number = ParseNumber(cursor, kHexadecimal);
  const int exponent = take_exponent(cursor, 'p');
  return std::ldexp(number.digits, smath_Add(exponent, smath_Mul(number.scale, kHexDigitBits)));
}

double take_magnitude(const char*& cursor) {
  const char* const after_prefix = std_stribegins(cursor, "0x");
  if (after_prefix && digit_value(*after_prefix, kHexadecimal) >= 0) {
    cursor = after_prefix;
    return take_hexadecimal_number(cursor);
  }
  if (*cursor == '.' || digit_value(*cursor, kHexadecimal) >= 0) return take_decimal_number(cursor);

  for (const Word& word : kWords) {
    if (const char* rest = std_stribegins(cursor, word.text)) {
      cursor = rest;
      return word.value;
    }
  }
  return 0;
}

}  // namespace
}  // namespace ravix

double std_scand(const char* text, const char** end) {
  const char* cursor = text + std_strspn(text, " \t");
  const bool negative = *cursor == '-';
  if (negative || *cursor == '+') ++cursor;
  const double magnitude = ravix::take_magnitude(cursor);
  if (end) *end = cursor;
  return negative ? -magnitude : magnitude;
}
