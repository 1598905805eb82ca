// Fills the extended fields of DCVS v3 requests.
#include "base/log.h"
#include "sysmon/sysmon.h"

namespace ravix {
namespace {

// Hands the code back so that a setter can log and return in one statement. The code differs by
// caller: BADCONTEXT for corners, BADPARM for the modes.
int refuse_null_request(int code) {
  RAVIX_LOG(ZAL_LOG_ERROR, "Pointer to request params is NULL");
  return code;
}

// The member pointer picks the clock, so core and bus share this body. Setting a mode also enables
// the clock, and leaves its corners as they were.
int set_clock_mode(ZAL_power_set_req* request, ZAL_power_clock ZAL_power_dcvs_v3::*member,
                   uint32_t mode) {
  if (!request) return refuse_null_request(OMN_ERR_BADPARM);
  ZAL_power_clock& clock = request->dcvs_v3.*member;
  clock.enable = 1;
  clock.perf_mode = mode;
  return OMN_SUCCESS;
}

int set_unit_mode(ZAL_power_set_req* request, uint8_t ZAL_power_dcvs_v3::*member, uint32_t mode) {
  // The field is one byte wide: 255 is stored, while 256 is refused because the cast would turn it
  // into 0. This test comes before the null test, so a mode out of range is refused without the
  // log line.
  if (mode > UINT8_MAX) return OMN_ERR_BADPARM;
  if (!request) return refuse_null_request(OMN_ERR_BADPARM);
  request->dcvs_v3.*member = static_cast<uint8_t>(mode);
  return OMN_SUCCESS;
}

// Zero passes as well as the expanded range, so a caller may leave a corner at 0. The test's 0x100
// is accepted and its 0x80 is not.
bool is_expanded_corner(uint32_t corner) {
  return corner == 0 || corner >= ZAL_DCVS_MIN_EXPANDED_CORNER;
}

// False when the corners are refused.
bool set_corners(ZAL_power_clock& clock, const ZAL_dcvs_corners& corners, const char* clock_name) {
  // Corners that are not enabled count as accepted, and their clock is not touched.
  if (!corners.enable) return true;
  // All three corners are checked before the first write, so a refused clock keeps what it held.
  if (!is_expanded_corner(corners.target) || !is_expanded_corner(corners.min) ||
      !is_expanded_corner(corners.max)) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "%s params validation is failed with following parameters: target/min/max corner - "
              "(0x%x/0x%x/0x%x)",
              clock_name, corners.target, corners.min, corners.max);
    return false;
  }
  clock.enable = 1;
  clock.target_corner = static_cast<uint16_t>(corners.target);
  clock.min_corner = static_cast<uint16_t>(corners.min);
  clock.max_corner = static_cast<uint16_t>(corners.max);
  return true;
}

}  // namespace

int sysmon_deadline_driven_dcvs_request(void*, void*, const void*) { return OMN_SUCCESS; }
int sysmon_deadline_driven_dcvs_context_destroy(void*, void*) { return OMN_SUCCESS; }

// Answers by writing into the caller's own params. It needs no request, which is why a null
// request works for this type alone.
int sysmon_check_api_support(ZAL_dcvs_params* params) {
  params->version = ZAL_DCVS_API_VERSION;
  return OMN_SUCCESS;
}

int sysmon_set_dcvs_exp_vcorners(ZAL_power_set_req* request, const ZAL_dcvs_params* params) {
  if (!request) return refuse_null_request(OMN_ERR_BADCONTEXT);
  const auto& [core, bus, engine] = params->corners;
  ZAL_power_dcvs_v3& clocks = request->dcvs_v3;
  // The chain stops at the first refusal, and clocks already written stay written. With a bad bus
  // corner, the core is filled in, the bus and the engine are untouched, and the answer is
  // BADPARM.
  const bool accepted = set_corners(clocks.core, core, "Core") &&
                        set_corners(clocks.bus, bus, "Bus") &&
                        set_corners(clocks.engine, engine, "CENG");
  // A call that enables none of the three clocks is also BADPARM, although no corner was refused.
  return accepted && (core.enable || bus.enable || engine.enable) ? OMN_SUCCESS : OMN_ERR_BADPARM;
}

int sysmon_set_tfu_exp_perf_mode(ZAL_power_set_req* request, uint32_t mode) {
  return set_unit_mode(request, &ZAL_power_dcvs_v3::tfu_perf_mode, mode);
}

int sysmon_set_ceng_exp_perf_mode(ZAL_power_set_req* request, uint32_t mode) {
  return set_unit_mode(request, &ZAL_power_dcvs_v3::engine_perf_mode, mode);
}

extern "C" {

int sysmon_set_dcvs_v3_core_perf_mode(ZAL_power_set_req* request, uint32_t mode) {
  return set_clock_mode(request, &ZAL_power_dcvs_v3::core, mode);
}

int sysmon_set_dcvs_v3_bus_perf_mode(ZAL_power_set_req* request, uint32_t mode) {
  return set_clock_mode(request, &ZAL_power_dcvs_v3::bus, mode);
}

int sysmon_dcvs_config(ZAL_power_set_req* request, ZAL_dcvs_config* config) {
  // Only the config is checked here. Each setter tests the request itself, because the version
  // query has to work without one.
  if (!config) return OMN_ERR_BADCONTEXT;
  ZAL_dcvs_params& params = config->params;
  switch (config->type) {
    case ZAL_DCVS_CONFIG_VERSION:
      return params.valid ? sysmon_check_api_support(&params) : OMN_ERR_BADPARM;
    case ZAL_DCVS_CONFIG_CORNERS:
      return params.valid ? sysmon_set_dcvs_exp_vcorners(request, &params) : OMN_ERR_BADPARM;
    case ZAL_DCVS_CONFIG_TFU_MODE:
      return params.valid ? sysmon_set_tfu_exp_perf_mode(request, params.perf_mode)
                          : OMN_ERR_BADPARM;
    case ZAL_DCVS_CONFIG_ENGINE_MODE:
      return params.valid ? sysmon_set_ceng_exp_perf_mode(request, params.perf_mode)
                          : OMN_ERR_BADPARM;
    // An unknown type gives BADTYPE whether or not the params are marked valid.
    default:
      return OMN_ERR_BADTYPE;
  }
}

}  // extern "C"

}  // namespace ravix
