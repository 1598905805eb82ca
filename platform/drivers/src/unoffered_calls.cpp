// Calls of the ZAL API that a user PD does not offer.
#include "ZAL/device.h"
#include "ZAL/power.h"
#include "connection.h"
#include "drivers/power_votes.h"

namespace ravix {
namespace {

int refuse_boost(const char* operation) {
  RAVIX_CLIENT_LOG(ZAL_LOG_ERROR, "ERROR 0x%x: %s is not supported", OMN_ERR_UNSUPPORTED,
                   operation);
  return OMN_ERR_BADREQUEST;
}

}  // namespace

int ZAL_power_request_abs(int, int, int) { return OMN_ERR_BADREQUEST; }
int ZAL_WFU_power_release() { return OMN_ERR_BADREQUEST; }
int WFU_power_request() { return OMN_ERR_BADREQUEST; }
int WFU_power_release() { return OMN_ERR_BADREQUEST; }

extern "C" {

int ZAL_power_request(int, int, int) { return OMN_ERR_BADREQUEST; }
int ZAL_WFU_power_request() { return OMN_ERR_BADREQUEST; }
int zint_power_boost_on() { return refuse_boost(__func__); }
int zint_power_boost_off() { return refuse_boost(__func__); }
int ZAL_clear_registers() { return OMN_ERR_UNSUPPORTED; }

}  // extern "C"

}  // namespace ravix
