#include "montgomery.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ravix {
namespace {

constexpr int kMaxCorrections = 15;

Limb low(uint64_t value) { return static_cast<Limb>(value); }
Limb high(uint64_t value) { return static_cast<Limb>(value >> kLimbBits); }

bool is_supported_length(uint32_t n) { return n >= 4 && n % 2 == 0; }

// 2^126 divided by the top two limbs of the modulus, as far as that fits two limbs.
std::array<Limb, 2> reciprocal(const Limb* top) {
  std::array<Limb, 2> quotient = {UINT32_MAX, UINT32_MAX};
  std::array<Limb, 3> remainder = {0, 0, kSmallestTopLimb};
  if (pl_div32(&quotient[1], remainder.data(), top) != 0) return quotient;
  remainder = {0, remainder[0], remainder[1]};
  pl_div32(&quotient[0], remainder.data(), top);
  return quotient;
}

// About (r 2^32) / m, from the top two limbs of r.
Limb estimate_digit(const Limb* top, const std::array<Limb, 2>& inverse) {
  constexpr int kExcessBits = 126 - 3 * kLimbBits;
  const uint64_t cross_a = uint64_t{top[1]} * inverse[0];
  const uint64_t cross_b = uint64_t{top[0]} * inverse[1];
  const uint64_t product = uint64_t{top[1]} * inverse[1] + high(cross_a) + high(cross_b) +
                           high(uint64_t{low(cross_a)} + low(cross_b));
  return low(std::min<uint64_t>(product >> kExcessBits, UINT32_MAX));
}

}  // namespace

int pl_montmul_ref(Limb* out, const Limb* a, const Limb* b, const Limb* m, uint32_t n,
                   Limb m_prime) {
  if (!is_supported_length(n)) return -1;
  std::fill_n(out, n, 0);
  Limb overflow = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // out = (out + a[i] b + q m) / 2^32, where q makes the division exact.
    const uint64_t factor = a[i];
    uint64_t sum = out[0] + factor * b[0];
    const uint64_t q = low(sum) * m_prime;
    uint64_t reduced = low(sum) + q * m[0];
    for (uint32_t j = 1; j < n; ++j) {
      sum = out[j] + factor * b[j] + high(sum);
      reduced = low(sum) + q * m[j] + high(reduced);
      out[j - 1] = low(reduced);
    }
    const uint64_t top = uint64_t{overflow} + high(sum) + high(reduced);
    out[n - 1] = low(top);
    overflow = high(top);
  }
  if (overflow == 0) return 0;
  return static_cast<int>(overflow) + pl_sub(out, m, n) == 0 ? 0 : -1;
}

#ifdef __SIZEOF_INT128__
namespace {

using Wide = unsigned __int128;
constexpr int kWordBits = 64;

uint64_t word_at(const Limb* limbs, uint32_t index) {
  return limbs[2 * index] | uint64_t{limbs[2 * index + 1]} << kLimbBits;
}

void store_word(Limb* limbs, uint32_t index, uint64_t word) {
  limbs[2 * index] = low(word);
  limbs[2 * index + 1] = high(word);
}

uint64_t low_word(Wide value) { return static_cast<uint64_t>(value); }
uint64_t high_word(Wide value) { return static_cast<uint64_t>(value >> kWordBits); }

}  // namespace

// Both sum the same product with the same multiple of m, the one below R that makes the sum
// divisible by R, so that the results agree to the bit.
int pl_montmul_wide(Limb* out, const Limb* a, const Limb* b, const Limb* m, uint32_t n,
                    Limb m_prime) {
  if (!is_supported_length(n)) return -1;
  const uint32_t words = n / 2;
  // -1/m modulo 2^64, by one Newton step from 1/m modulo 2^32.
  const uint64_t m0 = word_at(m, 0);
  const uint64_t inverse32 = static_cast<Limb>(-m_prime);
  const uint64_t word_prime = 0 - inverse32 * (2 - m0 * inverse32);

  std::fill_n(out, n, 0);
  uint64_t overflow = 0;
  for (uint32_t i = 0; i < words; ++i) {
    const uint64_t factor = word_at(a, i);
    Wide sum = Wide{word_at(out, 0)} + Wide{factor} * word_at(b, 0);
    const uint64_t q = low_word(sum) * word_prime;
    Wide reduced = Wide{low_word(sum)} + Wide{q} * m0;
    for (uint32_t j = 1; j < words; ++j) {
      sum = Wide{word_at(out, j)} + Wide{factor} * word_at(b, j) + high_word(sum);
      reduced = Wide{low_word(sum)} + Wide{q} * word_at(m, j) + high_word(reduced);
      store_word(out, j - 1, low_word(reduced));
    }
    const Wide top = Wide{overflow} + high_word(sum) + high_word(reduced);
    store_word(out, words - 1, low_word(top));
    overflow = high_word(top);
  }
  if (overflow == 0) return 0;
  return static_cast<int>(overflow) + pl_sub(out, m, n) == 0 ? 0 : -1;
}
#endif

int pl_montmul_one_opt(Limb* out, const Limb* a, const Limb* m, uint32_t n, Limb m_prime) {
  if (!is_supported_length(n)) return -1;
  std::copy_n(a, n, out);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t q = out[0] * m_prime;
    uint64_t reduced = out[0] + q * m[0];
    for (uint32_t j = 1; j < n; ++j) {
      reduced = out[j] + q * m[j] + high(reduced);
      out[j - 1] = low(reduced);
    }
    out[n - 1] = high(reduced);
  }
  return 0;
}

int pl_mult_base_mod_m(Limb* out, const Limb* m, const Limb* in, Limb digit, uint32_t n) {
  Limb shifted = 0;
  uint64_t product = 0;
  int64_t borrow = 0;
  for (uint32_t i = 0; i < n; ++i) {
    product = uint64_t{digit} * m[i] + high(product);
    borrow += int64_t{std::exchange(shifted, in[i])} - low(product);
    out[i] = static_cast<Limb>(borrow);
    borrow >>= kLimbBits;
  }

  int64_t excess = int64_t{shifted} - high(product) + borrow;
  for (int corrections = 0; excess != 0; ++corrections) {
    if (corrections == kMaxCorrections) return -1;
    excess += excess > 0 ? pl_sub(out, m, n) : pl_add(out, m, n);
  }
  while (pl_compare(out, m, n) >= 0) pl_sub(out, m, n);
  return 0;
}

int pl_mult_R_mod_m(Limb* result, const Limb* a, const Limb* m, uint32_t n) {
  if (n < 2 || m[n - 1] < kSmallestTopLimb) return -1;
  std::copy_n(a, n, result);
  const std::array<Limb, 2> inverse = reciprocal(m + n - 2);
  for (uint32_t round = 0; round < n; ++round) {
    if (pl_mult_base_mod_m(result, m, result, estimate_digit(result + n - 2, inverse), n) != 0)
      return -1;
  }
  return 0;
}

}  // namespace ravix
