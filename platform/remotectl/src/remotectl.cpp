// The application processor's door to the module table.
#include "interfaces/remotectl.h"

#include "ZAL/process.h"
#include "base/arithmetic.h"
#include "idl/skeleton.h"
#include "kavo/thread.h"
#include "mod_table/library.h"
#include "ravix_process/notifications.h"

namespace ravix {
namespace {

// Both limits are themselves allowed.
constexpr uint32_t kMinStackSize = 16 * kKiB;
constexpr uint32_t kMaxStackSize = 8 * kMiB;

// Expects the priority first and the stack size second, and ignores further values. Nothing is
// changed unless both pass their checks.
int set_thread_params(std::span<const uint32_t> params) {
  if (params.size() < 2) return OMN_ERR_BADPARM;
  const uint32_t priority = params[0];
  const uint32_t stack_size = params[1];
  // Priorities are numbered downwards in urgency: the highest is the smallest number and is
  // accepted, while the lowest itself is refused.
  if (priority < KAVO_PRIORITY_HIGHEST || priority >= KAVO_PRIORITY_LOWEST) return OMN_ERR_BADPARM;
  if (stack_size < kMinStackSize || stack_size > kMaxStackSize) return OMN_ERR_BADPARM;

  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH,
            "%s: received request %d to update stack size to %d and priority to %d",
            "remotectl_set_param", remotectl::Request::ThreadParams, stack_size, priority);
  // The order of the arguments is the reverse of that in the request.
  return ZAL_set_thread_params(stack_size, priority);
}

int set_adaptive_qos(std::span<const uint32_t> params) {
  if (params.empty()) return OMN_ERR_BADPARM;
  // Every value other than the per-method one selects adaptation by module; none is refused.
  const bool per_method = params[0] == remotectl::kAdaptiveQosPerMethod;
  ZAL_proc_adaptive_qos(per_method ? kAdaptiveQosMethods : kAdaptiveQosModules);
  return OMN_SUCCESS;
}

int remotectl_set_param(remotectl::Request request, std::span<const uint32_t> params) {
  switch (request) {
    case remotectl::Request::ThreadParams:
      return set_thread_params(params);
    case remotectl::Request::AdaptiveQos:
      return set_adaptive_qos(params);
  }
  // Reached by a request number that matches no enumerator, since the number comes from the
  // caller.
  return OMN_ERR_UNSUPPORTED;
}

// Serves both handles: the constant one directly, and the session one through the wrapper below. A
// request to grow the heap is accepted without any work here.
int remotectl_skel_invoke(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args,  //
                       on(remotectl::kOpen, mod_table_open), on(remotectl::kClose, mod_table_close),
                       on(remotectl::kGrowHeap, idl::succeed),
                       on(remotectl::kSetParam, remotectl_set_param));
}

int remotectl1_skel_handle_invoke(remote_handle64, uint32_t sc, remote_arg* args) {
  return idl::dispatch_in_session(sc, args, remotectl_skel_invoke);
}

// The plain handle is registered first; if that fails, the session handle is not tried and the
// error is returned.
int remotectl_ctor() {
  return start_with_mod_table([] {
    RAVIX_TRY(
        mod_table_register_const_handle(kRemotectlHandle, "remotectl", remotectl_skel_invoke));
    return mod_table_register_const_handle1(kRemotectl1Handle, kRemotectl1Handle, "remotectl1",
                                            remotectl1_skel_handle_invoke);
  });
}

// Gives back a reference on the module table, which the constructor started with.
void remotectl_dtor() { pl_lib_deinit(_pl_mod_table); }

}  // namespace

RAVIX_SKELETON_SYMBOLS(remotectl);
RAVIX_SESSION_SKELETON_SYMBOLS(remotectl1);
RAVIX_PLATFORM_LIBRARY(remotectl, remotectl_ctor, remotectl_dtor)

}  // namespace ravix
