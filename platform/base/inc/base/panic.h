// The codes that must not pass silently. The hook that looks for them is in base/error.h.
#pragma once

#include <cstdint>

#include "remote.h"

namespace ravix {

inline constexpr int kMaxPanicCodes = 32;

// Replaces the list. OMN_ERR_BADPARM unless `count` is 1 to kMaxPanicCodes.
int zint_current_process1_panic_err_codes(remote_handle64 handle, const uint32_t* codes, int count);

// Whether there is no process record, the process is exiting, or `code` is one that an exiting
// process produces. Pass 0 to ask only about the process.
[[nodiscard]] bool is_process_exiting(int code);

}  // namespace ravix
