// Log forwarding that forwards nothing.
#include "zintmsgd/zintmsgd.h"
#include "platform_libs/libraries.h"

namespace ravix {

RAVIX_PLATFORM_LIBRARY(zintmsgd, nullptr, nullptr)

int zintmsgd_zint_deinit() { return 0; }

}  // namespace ravix
