#include "ravix_process/notifications.h"

#include "base/log.h"
#include "drivers/trace.h"
#include "mod_table/mod_table.h"
#include "rtld/dl.h"
#include "uprocess.h"

namespace ravix {
namespace {

// nullptr, logged for `caller`, without a process.
const char* process_name(const char* caller) {
  if (const uprocess* proc = current_process()) return proc->name;
  RAVIX_LOG(ZAL_LOG_ERROR, "Error: %s: User process does not exist", caller);
  return nullptr;
}

}  // namespace

void ZAL_proc_adaptive_qos(int value) {
  const char* name = process_name(__func__);
  if (!name) return;
  if (is_adaptive_qos_supported() != 0) {
    RAVIX_LOG(ZAL_LOG_HIGH, "Adaptive QoS not supported on this target");
    return;
  }

  switch (value) {
    case kAdaptiveQosMethods:
      module_register_notify(rpctrace_notify_mod_open, rpctrace_notify_mod_close,
                             rpctrace_notify_method_start, rpctrace_notify_method_end);
      RAVIX_LOG(ZAL_LOG_HIGH, "%s: adaptive QoS notifications successfully enabled for %s",
                __func__, name);
      break;
    case kAdaptiveQosModules:
      module_register_notify(rpctrace_notify_mod_open, rpctrace_notify_mod_close, nullptr, nullptr);
      RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: adaptive QoS notifications disabled for %s", __func__,
                name);
      break;
    case kAdaptiveQosNone:
      module_register_notify(nullptr, nullptr, nullptr, nullptr);
      RAVIX_LOG(ZAL_LOG_HIGH, "%s: ALL adaptive QoS notifications disabled for %s", __func__, name);
      break;
    default:
      RAVIX_LOG(ZAL_LOG_ERROR, "%s: invalid parameter passed for adaptive QoS %d", __func__, value);
  }
}

void ravix_set_debug_params(bool enable) {
  const char* name = process_name(__func__);
  if (!name) return;
  if (!enable) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "%s: debug flag is not enabled", __func__);
    return;
  }
  rtld_register_notify([](auto... object) { rpctrace_notify_rtld_open(object...); },
                       [](void* handle) { rpctrace_notify_rtld_close(handle); });
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: Debug notifications successfully enabled for %s", __func__, name);
}

}  // namespace ravix
