// Arithmetic on numbers of `n` limbs, the least significant first.
#pragma once

#include <cstdint>

namespace ravix {

using Limb = uint32_t;
inline constexpr uint32_t kLimbBits = 32;

// 1, 0 or -1 as a is above, equal to or below b.
int pl_compare(const Limb* a, const Limb* b, uint32_t n);

// a -= b; -1 when it borrows, else 0.
int pl_sub(Limb* a, const Limb* b, uint32_t n);
// a += b, and r = a + b; the carry.
int pl_add(Limb* a, const Limb* b, uint32_t n);
int pl_addition(Limb* r, const Limb* a, const Limb* b, uint32_t n);
// 1 when the carry or borrow leaves the top limb, else 0.
int pl_increment(Limb* a, uint32_t n, Limb value);
int pl_decrement(Limb* a, uint32_t n, Limb value);
void pl_negate(Limb* a, uint32_t n);

inline constexpr int kNoBitSet = -1;
inline constexpr int kTooManyLimbs = -2;

// The index of the highest set bit.
int pl_find_bn_MSB1(const Limb* a, uint32_t n);

void pl_right_shift(Limb* a, uint32_t n, uint32_t bits);
// By 1 to 32 bits.
void right_shift32(Limb* a, uint32_t n, uint32_t bits);

// The inverse of an odd number modulo 2^32.
Limb pl_inverse32(Limb x);

// Divides three limbs by two and leaves the remainder in `numerator`. -1 when the quotient would
// not fit in a limb, which includes division by zero.
int pl_div32(Limb* quotient, Limb* numerator, const Limb* denominator);

}  // namespace ravix
