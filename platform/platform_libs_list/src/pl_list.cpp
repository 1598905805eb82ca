#include "platform_libs_list/pl_list.h"

#include <atomic>

#include "base/error.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace {

// The other libraries start as dependencies of these. Logging comes first, so that it stops last.
// clang-format off
constexpr pl_lib_getter pl_list[] = {
    _pl_ZAL_utils,
    _pl_ZAL_diag,
    _pl_zintmsgd,
    _pl_listener,
    _pl_platform_oxi,
    _pl_sigverify,
    _pl_rpcversion,
    _pl_ravix_dspqueue,
    _pl_u2g_client,
    _pl_perf,
    _pl_platform_fs_oxi_stub,
    _pl_rtld,
    _pl_oemconfig,
    _pl_platform_fs,
    _pl_ravix_exception,
    _pl_zint_ps,
    _pl_zal_uproc,
    _pl_ravix_smd,
};
// clang-format on

constinit std::atomic<bool> pl_init_done = false;

}  // namespace

int pl_init() {
  RAVIX_TRY(pl_list_init(pl_list));
  pl_init_done = true;
  return OMN_SUCCESS;
}

void pl_deinit() {
  pl_list_deinit(pl_list);
  pl_init_done = false;
}

bool check_pl_init_state() { return pl_init_done; }

}  // namespace ravix
