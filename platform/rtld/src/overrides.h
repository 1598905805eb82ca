// The shell's replacements for names that modules must not get from anywhere else.
#pragma once

#include "symbol.h"

namespace ravix {

// The replacement when the name has one, and otherwise `found`, which may be empty.
Definition apply_override(const char* name, const rtld_obj& referrer, Definition found);

}  // namespace ravix
