// The exact decimal digits of a double.
//
// Arithmetic on doubles loses the very digits that rounding depends on, so the value is laid out as
// one long fixed-point integer, wide enough for the largest double and for the smallest.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace ravix {

// A finite double's magnitude as significand * 2^exponent.
struct BinaryFloat {
  static constexpr int kFractionBits = std::numeric_limits<double>::digits - 1;
  static constexpr int kLowestExponent = -1074;

  explicit BinaryFloat(double value);

  uint64_t significand;
  int exponent;
};

// Gives up the digits of a finite value's magnitude one by one, working outwards from the point.
class DecimalExpansion {
 public:
  explicit DecimalExpansion(double value);

  [[nodiscard]] bool has_integer_digits() const { return integer_limbs_ > 0; }
  int take_last_integer_digit();
  // 0 for ever once the fraction is used up.
  int take_first_fraction_digit();

 private:
  static constexpr int kLimbBits = 32;
  static constexpr int kFractionLimbs = -BinaryFloat::kLowestExponent / kLimbBits + 1;
  static constexpr int kIntegerLimbs = std::numeric_limits<double>::max_exponent / kLimbBits;

  void drop_leading_zero_limbs();

  std::array<uint32_t, kFractionLimbs + kIntegerLimbs> limbs_{};  // least significant first
  int integer_limbs_ = kIntegerLimbs;                             // how many are in use
};

}  // namespace ravix
