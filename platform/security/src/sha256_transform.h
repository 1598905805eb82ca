// The two SHA-256 compressions, each over `count` blocks.
#pragma once

#include "security/sha.h"

namespace ravix {

inline constexpr size_t kSha256Rounds = 64;

using Sha256Constants = std::array<uint32_t, kSha256Rounds>;

void sha256_transform_portable(uint32_t* state, const uint8_t* blocks,
                               const Sha256Constants& constants, size_t count);

// The processor's own, from arch/. It may fall back on the portable one.
void PL_K7SHA256_Transform(uint32_t* state, const uint8_t* blocks, const Sha256Constants& constants,
                           size_t count);

}  // namespace ravix
