#include "limbs.h"

#include <algorithm>
#include <array>
#include <bit>

namespace ravix {
namespace {

// Adds a signed amount at limb 0 and carries it upwards.
int ripple(Limb* a, uint32_t n, int64_t amount) {
  for (uint32_t i = 0; i < n && amount != 0; ++i) {
    amount += a[i];
    a[i] = static_cast<Limb>(amount);
    amount >>= kLimbBits;
  }
  return amount != 0;
}

}  // namespace

int pl_compare(const Limb* a, const Limb* b, uint32_t n) {
  while (n-- > 0) {
    if (a[n] != b[n]) return a[n] > b[n] ? 1 : -1;
  }
  return 0;
}

int pl_sub(Limb* a, const Limb* b, uint32_t n) {
  int64_t borrow = 0;
  for (uint32_t i = 0; i < n; ++i) {
    borrow += int64_t{a[i]} - b[i];
    a[i] = static_cast<Limb>(borrow);
    borrow >>= kLimbBits;
  }
  return static_cast<int>(borrow);
}

int pl_add(Limb* a, const Limb* b, uint32_t n) { return pl_addition(a, a, b, n); }

int pl_addition(Limb* r, const Limb* a, const Limb* b, uint32_t n) {
  uint64_t carry = 0;
  for (uint32_t i = 0; i < n; ++i) {
    carry += uint64_t{a[i]} + b[i];
    r[i] = static_cast<Limb>(carry);
    carry >>= kLimbBits;
  }
  return static_cast<int>(carry);
}

int pl_increment(Limb* a, uint32_t n, Limb value) { return ripple(a, n, value); }
int pl_decrement(Limb* a, uint32_t n, Limb value) { return ripple(a, n, -int64_t{value}); }

void pl_negate(Limb* a, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) a[i] = ~a[i];
  pl_increment(a, n, 1);
}

int pl_find_bn_MSB1(const Limb* a, uint32_t n) {
  constexpr uint32_t kMaxLimbs = 0x3fffffe;  // so that the index fits an int
  if (n > kMaxLimbs) return kTooManyLimbs;
  while (n-- > 0) {
    if (a[n] != 0) return static_cast<int>(n * kLimbBits + std::bit_width(a[n]) - 1);
  }
  return kNoBitSet;
}

void right_shift32(Limb* a, uint32_t n, uint32_t bits) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t above = i + 1 < n ? a[i + 1] : 0;
    a[i] = static_cast<Limb>((above << kLimbBits | a[i]) >> bits);
  }
}

void pl_right_shift(Limb* a, uint32_t n, uint32_t bits) {
  for (uint64_t left = std::min<uint64_t>(bits, uint64_t{n} * kLimbBits); left > 0;) {
    const auto step = static_cast<uint32_t>(std::min<uint64_t>(left, kLimbBits));
    right_shift32(a, n, step);
    left -= step;
  }
}

Limb pl_inverse32(Limb x) {
  Limb inverse = 1;
  for (Limb bit = 2; bit != 0; bit <<= 1) inverse += (x * inverse) & bit;
  return inverse;
}

int pl_div32(Limb* quotient, Limb* numerator, const Limb* denominator) {
  std::array<Limb, 3> shifted = {0, denominator[0], denominator[1]};
  if (pl_compare(numerator, shifted.data(), shifted.size()) >= 0) return -1;

  *quotient = 0;
  for (Limb bit = Limb{1} << (kLimbBits - 1); bit != 0; bit >>= 1) {
    right_shift32(shifted.data(), shifted.size(), 1);
    if (pl_compare(numerator, shifted.data(), shifted.size()) < 0) continue;
    pl_sub(numerator, shifted.data(), shifted.size());
    *quotient |= bit;
  }
  return 0;
}

}  // namespace ravix
