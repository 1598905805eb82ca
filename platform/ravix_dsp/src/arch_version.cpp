/*
 * Compares only the low bytes of the two version words, and refuses a module when its byte is the
 * greater or when the processor's version cannot be read.
 */
#include "base/log.h"
#include "kavo/system.h"
#include "ravix_dsp/loader_policies.h"

namespace ravix {

int check_arch_version(uint32_t e_flags) {
  uint32_t answer = 0;
  if (kavo_sysenv_get_arch_version(&answer) != KAVO_EOK) return 0;
  // The cast drops the higher bits: 0x8820 and a module's 0x120 both become 0x20 and match.
  const auto processor = static_cast<uint8_t>(answer);
  const auto module = static_cast<uint8_t>(e_flags);

  if (module > processor) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "%s: ERROR: version check failed, vINT arch version:0x%.2x, older than skel lib "
              "version:0x%.2x, ret_val: %d.",
              __func__, processor, module, 0);
    return 0;
  }
  if (module < processor) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "%s: WARNING: version check mismatch, vINT arch version:0x%.2x, newer than skel lib "
              "version:0x%.2x, library loaded, please note potential compatibility issues, "
              "ret_val: %d.",
              __func__, processor, module, 1);
  }
  return 1;
}

}  // namespace ravix
