// An export table that is merely present.
#include "exports/exports.h"
#include "platform_libs/libraries.h"

namespace ravix {

uintptr_t dynsymbols() { return 1; }

}  // namespace ravix
