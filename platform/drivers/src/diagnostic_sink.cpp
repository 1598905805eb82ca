// The "ZAL_diag" library: the log sink that ends in the root PD's diagnostic log.
#include "ZAL/process.h"
#include "ZAL_utils/logging.h"
#include "connection.h"
#include "drivers/root_pd.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace {

constexpr auto kSlot = zal_debug_hook_slot::Diagnostic;

int ZAL_diag_user_hook(void*, uint32_t level, const char* file, int line, const char* text,
                       const char*, va_list, uint32_t process_id, uint32_t thread_id) {
  return ZAL_diag(level, file, line, text, process_id, thread_id);
}

int ZAL_diag_user_init() {
  RAVIX_TRY(pl_lib_init(_pl_ZAL_utils));
  return ZAL_debug_hook_add(ZAL_diag_user_hook, nullptr, kSlot);
}

void ZAL_diag_user_deinit() {
  if (ZAL_debug_hook_remove(ZAL_diag_user_hook, nullptr, kSlot) == OMN_SUCCESS) {
    pl_lib_deinit(_pl_ZAL_utils);
  }
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(ZAL_diag, ZAL_diag_user_init, ZAL_diag_user_deinit)

int ZAL_diag(uint32_t level, const char* file, int line, const char* text, uint32_t process_id,
             uint32_t thread_id) {
  const root_pd::Connection driver;
  if (!driver) return driver.failure();
  uint8_t type = ZAL_PD_UNKNOWN;
  ZAL_get_pd_type(&type);
  return driver.invoke(PlatformMethod::Log, level, file, length_of(file), line, text,
                       length_of(text), process_id, thread_id, type);
}

}  // namespace ravix
