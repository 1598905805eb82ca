#include "root_methods.h"

#include "omn_errors.h"
#include "ravix_invoke/process_group.h"

namespace ravix {
namespace {

int zint_process_group_create_mpd() { return OMN_ERR_UNSUPPORTED; }
int zint_process_group_create_mpd_attrs() { return OMN_ERR_UNSUPPORTED; }
int zint_process_group_create_staticpd() { return OMN_ERR_UNSUPPORTED; }
int zint_process_group_get_tz_secure_channel() { return OMN_ERR_UNSUPPORTED; }
int zint_process_group_mdctx_manage() { return OMN_ERR_UNSUPPORTED; }
int zint_process_group_serve_root_request() { return OMN_ERR_UNSUPPORTED; }
int zint_process_group_power_control() { return OMN_ERR_UNSUPPORTED; }
int zint_process_group_create2() { return OMN_ERR_UNSUPPORTED; }
int zint_process_group_kernel_dispatch() { return OMN_ERR_UNSUPPORTED; }

struct RootMethod {
  uint32_t shape;  // its number, and how many buffers it takes and gives
  int (*serve)();
};

constexpr RootMethod kRootMethods[] = {
    {REMOTE_SCALARS_MAKE(6, 4, 0), zint_process_group_create_mpd},
    {REMOTE_SCALARS_MAKE(7, 4, 0), zint_process_group_create_mpd_attrs},
    {REMOTE_SCALARS_MAKE(8, 3, 0), zint_process_group_create_staticpd},
    {REMOTE_SCALARS_MAKE(9, 1, 1), zint_process_group_get_tz_secure_channel},
    {REMOTE_SCALARS_MAKE(12, 5, 0), zint_process_group_mdctx_manage},
    {REMOTE_SCALARS_MAKE(14, 2, 0), zint_process_group_serve_root_request},
    {REMOTE_SCALARS_MAKE(15, 2, 1), zint_process_group_power_control},
    {REMOTE_SCALARS_MAKE(16, 3, 0), zint_process_group_create2},
    {REMOTE_SCALARS_MAKE(17, 2, 1), zint_process_group_kernel_dispatch},
};

}  // namespace

int zint_process_group_create(uint32_t) { return OMN_ERR_UNSUPPORTED; }
int zint_process_group_destroy(uint32_t) { return OMN_ERR_UNSUPPORTED; }

std::optional<int> answer_root_method(uint32_t sc) {
  for (const RootMethod& method : kRootMethods) {
    if (REMOTE_SCALARS_METHOD(sc) == REMOTE_SCALARS_METHOD(method.shape))
      return sc == method.shape ? method.serve() : OMN_ERR_BADPARM;
  }
  return std::nullopt;
}

}  // namespace ravix
