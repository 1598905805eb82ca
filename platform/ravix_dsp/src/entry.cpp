/*
 * Brings the PD up, serves calls until the dispatcher returns, then stops the platform libraries
 * and exits. A failed step skips the rest of the start and goes straight to the shutdown.
 */
#include "ravix_dsp/entry.h"

#include "base/error.h"
#include "drivers/loader_services.h"
#include "exports/exports.h"
#include "kavo/system.h"
#include "kavo/thread.h"
#include "platform_libs_list/pl_list.h"
#include "ravix_process/lifecycle.h"
#include "rtld/link_map.h"

namespace ravix {
namespace {

// Lets a dump of the process find the loaded modules. The PD runs as well without that.
void register_for_pd_dump() {
  // A failure is printed but not returned, so the start goes on.
  if (const int code = ravix_set_rtld_debug_addr(&_rtld_debug)) {
    kavo_printf("Error 0x%x: %s failed to set rtld debug address(0x%x) in pd dump", code, __func__,
                dsp_address(&_rtld_debug));
  }
}

int start_and_serve() {
  RAVIX_TRY(pl_init());
  register_for_pd_dump();
  if (dynsymbols() == 0) return fail(OMN_ERR_NOSYMBOL);
  return ravix_uprocess_dispatchu();
}

}  // namespace

int main() {
  if (const int code = start_and_serve()) {
    RAVIX_LOG_AT(ZAL_LOG_ERROR, "ravix_dsp_process_user", 324,
                 "Error 0x%x: %s: User process exited with error\n", code, __func__);
    // Only a failure takes this extra step. Both paths then stop the libraries and exit with
    // status 0.
    abandon_start();
  }
  pl_deinit();
  kavo_process_exit(0);
  kavo_thread_stop();
}

}  // namespace ravix
