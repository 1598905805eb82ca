// The process mode word.
#pragma once

#include "wire/process_attributes.h"

namespace ravix {

// All clear until the main loop has read it from the root PD; constant from then on.
[[nodiscard]] ProcessMode ravix_process_mode();
void ravix_set_process_mode(ProcessMode mode);

[[nodiscard]] bool ravix_get_status_reserved_bit();

}  // namespace ravix
