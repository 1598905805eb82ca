// Opening a module that is linked into the image.
#pragma once

#include "open_table.h"
#include "static_table.h"

namespace ravix::mod_table {

// Finds `uri` as it stands, or else in its canonical form.
[[nodiscard]] int open_mod_table_open_from_static(open_mod_table& table, StaticKind kind,
                                                  const char* uri, uint32_t& handle);

}  // namespace ravix::mod_table
