/*
 * Reads big-endian numbers into limbs and raises them to a power modulo an odd number. modexp
 * checks the operands and answers exponents 0 and 1 itself; Exponentiation does the rest in
 * Montgomery form, with the powers 1 to 3 of the base as its table. The result's own limbs serve
 * as a table entry until the last step, so they hold a usable value only on success.
 */
#include "bigint.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "base/heap.h"
#include "montgomery.h"

namespace ravix {
namespace {

using Limbs = std::array<Limb, kBigIntLimbs>;

// Too large for the stacks that verification runs on.
struct WorkArea {
  Limbs accumulator;
  Limbs scratch;
  Limbs square;
  Limbs cube;
};

constexpr int kDigitBits = 2;

// `bit` is even, so a digit never straddles two limbs.
Limb digit_at(const BIGINT& number, int bit) {
  return number.limbs[bit / kLimbBits] >> (bit % kLimbBits) & ((1 << kDigitBits) - 1);
}

// Two set bits count only when they share a digit: 13 is the digits 3, 1 and matches, while 6 is
// 1, 2 and does not.
bool has_digit_three(const BIGINT& number) {
  constexpr Limb kLowBitOfEachDigit = 0x55555555;
  return std::any_of(number.limbs.begin(), number.limbs.begin() + number.count,
                     [](Limb limb) { return (limb & limb >> 1 & kLowBitOfEachDigit) != 0; });
}

// Raises the work area's accumulator, two bits of the exponent at a time.
class Exponentiation {
 public:
  // The inverse of the low limb exists only for an odd modulus, which modexp checks before it
  // constructs this.
  Exponentiation(WorkArea& work, const BIGINT& modulus)
      : work_(work), m_(modulus.limbs.data()), n_(modulus.count), m_prime_(-pl_inverse32(m_[0])) {}

  // The exponent is at least 2, and `top_bit` is its highest.
  bool run(Limb* result, const BIGINT& exponent, int top_bit) {
    const std::array<const Limb*, 4> powers = {nullptr, result, work_.square.data(),
                                               work_.cube.data()};
    // The accumulator holds the plain base on entry. It must be converted before the running
    // value, which starts in the same array, overwrites it.
    failed_ = pl_mult_R_mod_m(result, work_.accumulator.data(), m_, n_) != 0;
    multiply(work_.square.data(), powers[1], powers[1]);
    // Without a digit 3 the cube is never read, so 65537, whose digits are only 0 and 1, saves
    // this product.
    if (has_digit_three(exponent)) multiply(work_.cube.data(), powers[2], powers[1]);

    // Rounds down to the digit's low bit: 17 and 16 both give 16. An exponent of 1 would start
    // from the square with no step left to use it, hence the minimum of 2.
    int bit = top_bit - top_bit % kDigitBits;
    // A leading 1 starts from the square, which saves the first squaring.
    bool squared_once = digit_at(exponent, bit) == 1;
    std::copy_n(powers[squared_once ? 2 : digit_at(exponent, bit)], n_, value_);
    for (bit -= kDigitBits; bit >= 0; bit -= kDigitBits) {
      if (!std::exchange(squared_once, false)) multiply_value_by(value_);
      multiply_value_by(value_);
      // Digit 0 has no table entry, so it costs just the squarings.
      if (const Limb* power = powers[digit_at(exponent, bit)]) multiply_value_by(power);
    }

    // Multiplying by one leaves Montgomery form. The product may still be the modulus or more, so
    // it is reduced once more below.
    failed_ |= pl_montmul_one_opt(result, value_, m_, n_, m_prime_) != 0;
    if (pl_compare(result, m_, n_) >= 0) pl_sub(result, m_, n_);
    return !failed_;
  }

 private:
  void multiply(Limb* out, const Limb* a, const Limb* b) {
#ifdef __SIZEOF_INT128__
    failed_ |= pl_montmul_wide(out, a, b, m_, n_, m_prime_) != 0;
#else
    failed_ |= pl_montmul_ref(out, a, b, m_, n_, m_prime_) != 0;
#endif
  }

  // The product goes to the spare array and the two swap roles, so no product overwrites its own
  // input.
  void multiply_value_by(const Limb* factor) {
    multiply(spare_, value_, factor);
    std::swap(value_, spare_);
  }

  WorkArea& work_;
  const Limb* m_;
  uint32_t n_;
  Limb m_prime_;
  Limb* value_ = work_.accumulator.data();
  Limb* spare_ = work_.scratch.data();
  bool failed_ = false;
};

}  // namespace

Secmath pl_secmath_BIGINT_read_unsigned_bin(BIGINT* integer, const uint8_t* bytes,
                                            uint32_t length) {
  if (!integer || !bytes) return Secmath::NullArgument;
  if (length == 0 || length > sizeof(integer->limbs)) return Secmath::BadLength;

  *integer = {.count = 1};
  // Goes from the last, least significant byte: 01 00 01 gives the limb 0x00010001. Leading zero
  // bytes do not raise `count`, and a number that is zero keeps a count of 1.
  for (uint32_t place = 0; place < length; ++place) {
    const Limb byte = bytes[length - 1 - place];
    const uint32_t limb = place / sizeof(Limb);
    integer->limbs[limb] |= byte << (place % sizeof(Limb) * CHAR_BIT);
    if (byte != 0) integer->count = limb + 1;
  }
  return Secmath::Ok;
}

Secmath pl_secmath_BIGINT_modexp(BIGINT& result, const BIGINT& base, const BIGINT& exponent,
                                 const BIGINT& modulus) {
  const uint32_t n = modulus.count;
  const auto work = malloc_make<WorkArea>();
  if (!work || std::max({n, base.count, exponent.count}) > kBigIntLimbs) return Secmath::Failed;

  std::copy_n(base.limbs.begin(), base.count, work->accumulator.begin());
  result = {.count = n};
  if (n <= 1 || modulus.limbs[n - 1] < kSmallestTopLimb) return Secmath::Failed;
  // The comparison below sees only n limbs, so a base with bits above them must be caught
  // separately. A base not below the modulus is refused, not reduced.
  const bool base_is_longer =
      pl_find_bn_MSB1(base.limbs.data(), base.count) >= static_cast<int>(n * kLimbBits);
  if (base_is_longer || pl_compare(work->accumulator.data(), modulus.limbs.data(), n) >= 0)
    return Secmath::Failed;

  const int top_bit = pl_find_bn_MSB1(exponent.limbs.data(), exponent.count);
  // Exponent 0 gives 1, and exponent 1 the base, which is already below the modulus.
  if (top_bit == kNoBitSet) {
    result.limbs[0] = 1;
  } else if (top_bit == 0) {
    result.limbs = work->accumulator;
  } else if (modulus.limbs[0] % 2 == 0 ||
             !Exponentiation(*work, modulus).run(result.limbs.data(), exponent, top_bit)) {
    // The limbs held intermediate values, which must not pass for a result.
    result.limbs = {};
    return Secmath::Failed;
  }
  return Secmath::Ok;
}

}  // namespace ravix
