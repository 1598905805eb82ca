// The module table's runtime trace.
#pragma once

#include <string_view>

#include "base/log.h"

#define MOD_TRACE(...) RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, __VA_ARGS__)

namespace ravix::mod_table {

// The precision with which "%.*s" prints a text.
inline int width(std::string_view text) { return static_cast<int>(text.size()); }

}  // namespace ravix::mod_table
