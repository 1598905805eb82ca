// Montgomery arithmetic for an odd modulus `m` of `n` limbs. With R = 2^(32 n), a value x is held
// as x R mod m; `m_prime` is -1/m modulo 2^32. Each call returns 0 or -1.
#pragma once

#include "limbs.h"

namespace ravix {

// The modulus must reach into the top two bits of its top limb.
inline constexpr Limb kSmallestTopLimb = 0x40000000;

// out = a b / R. The result is below R but may exceed m, which both of these accept as input. `out`
// is none of the inputs, and n is even and at least 4.
int pl_montmul_ref(Limb* out, const Limb* a, const Limb* b, const Limb* m, uint32_t n,
                   Limb m_prime);
#ifdef __SIZEOF_INT128__
// The same result, two limbs at a time, where the processor multiplies 64-bit words.
int pl_montmul_wide(Limb* out, const Limb* a, const Limb* b, const Limb* m, uint32_t n,
                    Limb m_prime);
#endif
// out = a / R, which is at most m.
int pl_montmul_one_opt(Limb* out, const Limb* a, const Limb* m, uint32_t n, Limb m_prime);

// result = a R mod m.
int pl_mult_R_mod_m(Limb* result, const Limb* a, const Limb* m, uint32_t n);
// out = in 2^32 mod m, given a `digit` that is close to the quotient. `out` may be `in`.
int pl_mult_base_mod_m(Limb* out, const Limb* m, const Limb* in, Limb digit, uint32_t n);

}  // namespace ravix
