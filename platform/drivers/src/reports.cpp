// Crash reports, state logs and debug packets for the root PD.
#include "connection.h"
#include "drivers/root_pd.h"

namespace ravix {

int ravix_post_crash_signature(const char* text) {
  return root_pd::invoke(PlatformMethod::CrashSignature, text, length_of(text));
}

int ravix_send_crash_info(uint32_t process_id, const char* text, const pd_crash_record* record) {
  return root_pd::invoke(PlatformMethod::CrashInfo, process_id, text, length_of(text), record);
}

int platform_send_process_state_logbuf(const ProcessStateLog* log) {
  return root_pd::invoke_or(OMN_ERR_ROOTPD, PlatformMethod::StateLog, log);
}

int platform_oxi_send_debug_log(uint32_t type, const void* packet, uint32_t size) {
  const int code = root_pd::invoke_or_fail(PlatformMethod::DebugLog, type, packet, size);
  if (code != OMN_SUCCESS) RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Error 0x%x: %s failed", code, __func__);
  return code;
}

}  // namespace ravix
