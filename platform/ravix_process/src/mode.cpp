#include "ravix_process/mode.h"

#include <atomic>

#include "ZAL/process.h"
#include "base/error.h"

namespace ravix {
namespace {

constinit std::atomic<uint32_t> mode_word = 0;
constinit std::atomic<uint8_t> ravix_pd_type = ZAL_PD_UNKNOWN;

uint8_t pd_type_of(ProcessMode mode) {
  if (mode.has(kModeSystemUnsigned)) return ZAL_PD_SYSTEM_UNSIGNED;
  return mode.has(kModeUnsigned) ? ZAL_PD_UNSIGNED : ZAL_PD_SIGNED;
}

}  // namespace

ProcessMode ravix_process_mode() { return {mode_word.load(std::memory_order_relaxed)}; }

void ravix_set_process_mode(ProcessMode mode) {
  mode_word = mode.word;
  ravix_pd_type = pd_type_of(mode);
}

bool ravix_get_status_reserved_bit() {
  const ProcessMode mode = ravix_process_mode();
  return mode.has(kModeStatusReserved) && !mode.has(kModeSign);
}

extern "C" int ZAL_get_pd_type(uint8_t* type) {
  if (!type) return RAVIX_FAIL(OMN_ERR_BADPARM, "Error 0x%x: %s failed", __func__);
  *type = ravix_pd_type;
  return OMN_SUCCESS;
}

}  // namespace ravix
