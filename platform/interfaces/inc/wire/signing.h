// What the verifier and the makers of signing chains agree on.
#pragma once

#include <cstdint>

namespace ravix {

// A certificate's range of trusted code groups is the extension 1.3.6.1.4.1.<this>.9.6.3.
// scripts/make-keys reads the number from here.
inline constexpr uint32_t kEnterpriseNumber = 16383;

}  // namespace ravix
