// The functions and objects that the shell offers to modules.
#pragma once

#include <cstdint>

namespace ravix {

// The OR of all their addresses, so that the link keeps every one. 0 when there are none.
[[nodiscard]] uintptr_t dynsymbols();

}  // namespace ravix
