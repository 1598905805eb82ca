// The "platform_fs" library: the file layer needs reverse invocations and the local driver.
#include "base/log.h"
#include "omn_errors.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace {

int platform_fs_init() {
  int error = pl_lib_init(_pl_ravix_smd);
  if (error == OMN_SUCCESS) error = pl_lib_init(_pl_platform_fs_oxi_stub);
  if (error) RAVIX_LOG(ZAL_LOG_ERROR, "Error %x: FS initialization failed\n", error);
  return error;
}

void platform_fs_deinit() {
  pl_lib_deinit(_pl_ravix_smd);
  pl_lib_deinit(_pl_platform_fs_oxi_stub);
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(platform_fs, platform_fs_init, platform_fs_deinit)

}  // namespace ravix
