// What the image itself has registered: fixed handles, and modules that are opened by name.
#pragma once

#include <optional>
#include <string_view>

#include "entry.h"

namespace ravix::mod_table {

enum class StaticKind {
  Override,  // consulted before the runtime linker
  Fallback,  // consulted after it has failed
};

[[nodiscard]] std::optional<Entry> find_static(StaticKind kind, std::string_view name);
[[nodiscard]] std::optional<Entry> find_fixed(uint32_t handle);

}  // namespace ravix::mod_table
