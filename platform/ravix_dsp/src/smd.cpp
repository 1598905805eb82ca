// The platform library "ravix_smd": the transport's entry in the start-up list.
#include "base/error.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace {

int ravix_smd_init() {
  int code = pl_lib_init(_pl_gpls);
  if (code == OMN_SUCCESS) code = pl_lib_init(_pl_ravix_uprocess);
  if (code != OMN_SUCCESS) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, "ravix_dsp_process_user", 276,
                 "Error %x : SMD initialization failed\n", code);
  }
  return code;
}

// Process-local objects go first: their destructors may still need the process.
void ravix_smd_deinit() {
  pl_lib_deinit(_pl_gpls);
  pl_lib_deinit(_pl_ravix_uprocess);
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(ravix_smd, ravix_smd_init, ravix_smd_deinit)

}  // namespace ravix
