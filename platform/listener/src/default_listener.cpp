#include "listener/default_listener.h"

#include "base/error.h"
#include "base/futex.h"
#include "idl/skeleton.h"
#include "interfaces/zint_listener.h"

namespace ravix {
namespace {

constinit FutexWord listener_registered = 0;

int zint_default_listener_register() {
  store_and_wake(listener_registered, 1);
  return OMN_SUCCESS;
}

}  // namespace

RAVIX_SKELETON_SYMBOLS(zint_default_listener);
RAVIX_SESSION_SKELETON_SYMBOLS(zint_default_listener1);

int zint_default_listener_skel_invoke(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args,
                       on(zint_default_listener::kRegister, zint_default_listener_register));
}

int zint_default_listener1_skel_handle_invoke(remote_handle64, uint32_t sc, remote_arg* args) {
  return idl::dispatch_in_session(sc, args, zint_default_listener_skel_invoke);
}

int ravix_uprocess_group_wait() {
  const int status = kavo_futex_wait_cancellable(&listener_registered, 0);
  if (status == KAVO_EOK) return OMN_SUCCESS;
  return RAVIX_FAIL(OMN_ERR_WAITFAILED, "Error 0x%x(Kavo error: 0x%x): %s failed", status,
                    __func__);
}

int ravix_register_process_state_cb() {
  constexpr int kRefusedInUserPd = 2;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error: %s cannot be called in dynamic PDs", __func__);
  return kRefusedInUserPd;
}

}  // namespace ravix
