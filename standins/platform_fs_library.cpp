// A file layer that only starts the transport.
#include "platform_libs/libraries.h"

namespace ravix {

RAVIX_PLATFORM_LIBRARY(
    platform_fs, [] { return pl_lib_init(_pl_ravix_smd); }, [] { pl_lib_deinit(_pl_ravix_smd); })

}  // namespace ravix
