// The verifier's libraries, which only hold the worker pool.
#include "platform_libs/libraries.h"

namespace ravix {

RAVIX_PLATFORM_LIBRARY(
    sigverify, [] { return pl_lib_init(_pl_ZAL_pool); }, [] { pl_lib_deinit(_pl_ZAL_pool); })
RAVIX_PLATFORM_LIBRARY(oemconfig, nullptr, nullptr)

}  // namespace ravix
