// Reading an object's dynamic section.
#pragma once

#include "object.h"

namespace ravix {

// Fills in the object's tables, having checked that each lies inside one of its regions.
[[nodiscard]] int _rtld_digest_dynamic(rtld_obj& obj);

}  // namespace ravix
