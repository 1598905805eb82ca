// Which runtime lines pass: the mask of levels, and the list of modules and files.
#pragma once

#include <cstdint>

#include "ZAL_utils/trace.h"

namespace ravix::logging {

[[nodiscard]] bool is_source_enabled(const char* path);

// Switches every level off and forgets the list.
void reset_filter();

}  // namespace ravix::logging
