// The verbose log of power requests.
#include <atomic>

#include "drivers/power_votes.h"
#include "voter.h"

namespace ravix {
namespace {

constinit std::atomic<uint32_t> debug_logging_enabled = 0;

void log_update(const ZAL_power_dcvs_v2_update& update, void* context) {
  RAVIX_LOG(ZAL_LOG_HIGH, " dcvs_v2_update update_param: %d, context: %p\n", update.update_param,
            context);
  if (update.update_param == ZAL_DCVS_UPDATE_POLICY) {
    RAVIX_LOG(ZAL_LOG_HIGH, " dcvs_v2_update dcvs_enable: %d, dcvs_option %d, context: %p\n",
              update.policy.dcvs_enable, update.policy.dcvs_option, context);
  } else if (update.update_param == ZAL_DCVS_UPDATE_LATENCY) {
    RAVIX_LOG(ZAL_LOG_HIGH,
              " dcvs_v2_update latency_payload set_latency: %d, latency: %u, context: 0x%p\n",
              update.latency.set_latency, update.latency.latency, context);
  }
}

void log_payload(const ZAL_power_set_req& request, void* context) {
  const ZAL_power_dcvs_v2& v2 = request.dcvs_v2;
  const ZAL_power_dcvs_v3& v3 = request.dcvs_v3;
  switch (request.type) {
    case ZAL_POWER_MIPS_BW:
      return RAVIX_LOG(ZAL_LOG_HIGH, " mips_bw latency: %d, set_latency: %d, context: %p\n",
                       request.mips_bw.latency, request.mips_bw.set_latency, context);
    case ZAL_POWER_DCVS_V2:
      return RAVIX_LOG(ZAL_LOG_HIGH,
                       " dcvs_v2 dcvs_enable: %d, dcvs_option: %d, set_latency: %d, latency: %u, "
                       "context: 0x%p\n",
                       v2.dcvs_enable, v2.dcvs_option, v2.set_latency, v2.latency, context);
    case ZAL_POWER_DCVS_V2_UPDATE:
      return log_update(request.dcvs_v2_update, context);
    case ZAL_POWER_DCVS_V3:
      return RAVIX_LOG(ZAL_LOG_HIGH,
                       " dcvs_v3 set_dcvs_enable: %d, dcvs_enable: %d, dcvs_option: %d, "
                       "set_latency: %d, latency: %u, context: 0x%p\n",
                       v3.set_dcvs_enable, v3.dcvs_enable, v3.dcvs_option, v3.set_latency,
                       v3.latency, context);
    case ZAL_POWER_TFU:
      return RAVIX_LOG(ZAL_LOG_HIGH, " tfu power_up: %d, context: %p\n", request.tfu.power_up,
                       context);
  }
}

}  // namespace

void set_debug_logging_mode(uint32_t mode) {
  debug_logging_enabled.store(mode, std::memory_order_relaxed);
}

uint32_t get_debug_logging_mode() { return debug_logging_enabled.load(std::memory_order_relaxed); }

void power::log_vote(const ZAL_power_set_req& request, void* context, const SkelName& skel,
                     void* internal_context) {
  if (get_debug_logging_mode() == 0) return;
  RAVIX_LOG(ZAL_LOG_HIGH,
            "%s:request->type: %d, user context: 0x%p skel name:%s internal ctx 0x%p\n",
            "ZAL_power_set", request.type, context, skel.text, internal_context);
  log_payload(request, context);
}

}  // namespace ravix
