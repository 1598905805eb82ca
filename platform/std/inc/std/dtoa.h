// The digits of a double, and the arithmetic of powers of ten.
#pragma once

#include <cstdint>

namespace ravix {

enum class FloatClass : uint8_t { NegativeInfinity = 1, PositiveInfinity, NotANumber, Finite };

[[nodiscard]] FloatClass fp_check_special_cases(double value);

// 10^n; infinity or 0 beyond the range of a double.
[[nodiscard]] double fp_pow_10(int n);
// Moves the value away from zero by half a unit of its `places`-th decimal place.
[[nodiscard]] double fp_round(double value, int places);
// The power of ten of a finite value's leading digit, exactly; 0 for zero.
[[nodiscard]] int fp_log_10(double value);

// A number's text in pieces. A request for more fraction digits than fit gets as many as do.
struct FloatDigits {
  static constexpr int kMaxInteger = 310;  // a sign and the digits of the largest double
  static constexpr int kMaxFraction = 99;

  char integer[kMaxInteger + 1] = {};
  char fraction[kMaxFraction + 1] = {};
  int exponent = 0;
};

// Decimal digits, correctly rounded with halves going away from zero. `integer` starts with '-' for
// a negative value. Both fail with OMN_ERR_FAILED for a value that is not finite.
[[nodiscard]] int std_dtoa_decimal(double value, int places, FloatDigits& digits);
// One digit before the point, and the power of ten in `exponent`.
[[nodiscard]] int std_dtoa_scientific(double value, int places, FloatDigits& digits);

// Hexadecimal digits of a finite value's magnitude, cut off and not rounded, with the power of two
// in `exponent`. Negative `places` asks for as many as the value has. The digits are upper-case
// for the conversion 'A'.
void std_dtoa_hex(double value, int places, char conversion, FloatDigits& digits);

}  // namespace ravix
