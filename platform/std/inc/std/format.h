// The bounded formatter for the shell's own code, with its format checked at compile time.
#pragma once

#include "ZAL/std.h"
#include "base/format_check.h"

#define RAVIX_SNPRINTF(buffer, size, ...) \
  (RAVIX_CHECK_FORMAT(__VA_ARGS__), std_snprintf(buffer, static_cast<int>(size), __VA_ARGS__))
