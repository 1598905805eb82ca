// What the image trusts unless the device says otherwise. Both are settings of the build.
#pragma once

#include <array>
#include <cstdint>

namespace ravix {

// The SHA-256 of the default root certificate.
extern const std::array<uint8_t, 32> aDefaultRoot;
extern const uint32_t kDefaultCodeTcg;

}  // namespace ravix
