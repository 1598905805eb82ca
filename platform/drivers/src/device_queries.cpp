// What the root PD tells of the chip and the device.
#include "ZAL/device.h"
#include "ZAL/power.h"
#include "connection.h"
#include "drivers/root_pd.h"

namespace ravix {

using root_pd::Connection;
using root_pd::invoke;
using root_pd::invoke_or;
using Method = PlatformMethod;

int ZAL_KubChipInfo_ChipFamily() { return invoke(Method::ChipFamily); }
uint32_t SecHWIO_GetSerialNumber() { return invoke(Method::SerialNumber); }
uint16_t SecHWIO_GetOEMID() { return invoke_or(kUnknownChipValue, Method::OemId); }
uint16_t SecHWIO_GetChipID() { return invoke_or(kUnknownChipValue, Method::ChipId); }

int ravix_dsp_get_cpu_capabilities(uint64_t* capabilities) {
  const Connection driver;
  if (!driver) return OMN_ERR_NODRIVER;
  uint64_t word = 0;
  const int code =
      capabilities ? driver.invoke(Method::CpuCapabilities, &word) : fail(OMN_ERR_BADPARM);
  if (code != OMN_SUCCESS) {
    RAVIX_CLIENT_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s failed to get cpu capabilities", code,
                     __func__);
    return code;
  }
  *capabilities = word;
  return OMN_SUCCESS;
}

int ravix_get_mcdm_caps(uint32_t* capabilities) {
  return invoke(Method::McdmCapabilities, capabilities);
}

extern "C" {

int ZAL_get_dsp_domain() { return invoke(Method::DspDomain); }

int ZAL_power_get_max_speed(uint32_t* core_mhz, uint32_t* bus_mhz) {
  return invoke(Method::MaxSpeed, core_mhz, bus_mhz);
}

uint8_t wob_query_by_name(const char* name, uint32_t query, void* result) {
  return invoke_or(WOB_UNREACHABLE, Method::QueryByName, name, length_of(name), query, result,
                   WOB_RESULT_SIZE);
}

}  // extern "C"

}  // namespace ravix
