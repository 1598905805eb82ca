// Library versions: decimal numbers joined by dots, such as 1.10.2.
#pragma once

#include <cstddef>

namespace ravix {

inline constexpr size_t kMaxVersionText = 100;

// The version in a text of the form "name: version"; nullptr when it has no colon.
[[nodiscard]] const char* version_after_colon(const char* text);

// Digits, and no two dots in a row. The empty text is valid.
[[nodiscard]] bool is_valid_version(const char* text);

// Whether `b` is higher than `a`. A missing component counts as 0.
[[nodiscard]] bool version_cmp(const char* a, const char* b);

}  // namespace ravix
