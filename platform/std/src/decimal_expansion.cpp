/*
 * Turns a double into a long fixed-point integer of 32-bit limbs and peels decimal digits off it
 * without rounding. The constructor places the bits of the significand. After that the integer
 * limbs are only divided by ten and the fraction limbs only multiplied by ten, so neither kind of
 * digit disturbs the other.
 */
#include "decimal_expansion.h"

#include <bit>
#include <cmath>

#include "characters.h"

namespace ravix {

BinaryFloat::BinaryFloat(double value) {
  constexpr uint64_t kHiddenBit = uint64_t{1} << kFractionBits;
  const auto bits = std::bit_cast<uint64_t>(std::fabs(value));
  const int biased = static_cast<int>(bits >> kFractionBits);
  const bool normal = biased != 0;
  significand = bits % kHiddenBit + (normal ? kHiddenBit : 0);
  // Subnormals share the exponent of the smallest normal numbers, hence the - 1. For 1.0 the
  // biased exponent is 1023, which gives 2^52 * 2^-52.
  exponent = kLowestExponent + (normal ? biased - 1 : 0);
}

DecimalExpansion::DecimalExpansion(double value) {
  const BinaryFloat binary(value);
  const int lowest_bit = kFractionLimbs * kLimbBits + binary.exponent;
  const int shift = lowest_bit % kLimbBits;
  int limb = lowest_bit / kLimbBits;

  limbs_[limb] = static_cast<uint32_t>(binary.significand << shift);
  for (uint64_t rest = binary.significand >> (kLimbBits - shift); rest != 0; rest >>= kLimbBits) {
    limbs_[++limb] = static_cast<uint32_t>(rest);
  }
  drop_leading_zero_limbs();
}

int DecimalExpansion::take_last_integer_digit() {
  uint64_t remainder = 0;
  for (int i = kFractionLimbs + integer_limbs_ - 1; i >= kFractionLimbs; --i) {
    // The remainder is below 10, so each quotient fits in 32 bits. 123 gives 3 and leaves 12.
    const uint64_t dividend = remainder << kLimbBits | limbs_[i];
    limbs_[i] = static_cast<uint32_t>(dividend / text::kDecimal);
    remainder = dividend % text::kDecimal;
  }
  drop_leading_zero_limbs();
  return static_cast<int>(remainder);
}

int DecimalExpansion::take_first_fraction_digit() {
  uint64_t carry = 0;
  for (int i = 0; i < kFractionLimbs; ++i) {
    // What carries out of the top limb is the digit: 0.25 gives 2 and leaves 0.5.
    const uint64_t product = uint64_t{limbs_[i]} * text::kDecimal + carry;
    limbs_[i] = static_cast<uint32_t>(product);
    carry = product >> kLimbBits;
  }
  return static_cast<int>(carry);
}

void DecimalExpansion::drop_leading_zero_limbs() {
  while (integer_limbs_ > 0 && limbs_[kFractionLimbs + integer_limbs_ - 1] == 0) --integer_limbs_;
}

}  // namespace ravix
