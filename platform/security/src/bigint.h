// Integers of up to 3072 bits, for the RSA public-key operation. Nothing here is secret, so nothing
// takes constant time.
#pragma once

#include <array>

#include "limbs.h"

namespace ravix {

inline constexpr uint32_t kBigIntLimbs = 96;

struct BIGINT {
  std::array<Limb, kBigIntLimbs> limbs;
  uint32_t count;  // limbs in use, at least 1
};

enum class Secmath { Ok = 0, Failed = 1, BadLength = 4, NullArgument = 6 };

// Reads a big-endian number.
[[nodiscard]] Secmath pl_secmath_BIGINT_read_unsigned_bin(BIGINT* integer, const uint8_t* bytes,
                                                          uint32_t length);

// result = base^exponent mod modulus. The base is below the modulus, which reaches into the top two
// bits of its top limb. For exponents above 1 the modulus is odd, with an even count of 4 or more.
[[nodiscard]] Secmath pl_secmath_BIGINT_modexp(BIGINT& result, const BIGINT& base,
                                               const BIGINT& exponent, const BIGINT& modulus);

}  // namespace ravix
