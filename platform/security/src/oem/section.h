// Reading the values of one section of the OEM configuration by their dotted paths.
#pragma once

#include <array>
#include <cstdint>

#include "json/json.h"

namespace ravix {

using SectionText = std::array<char, 100>;  // a longer string is cut

// Each gives 0 when the value is there and of its kind.
[[nodiscard]] int dynconfig_getchar(const JSONParser& section, const char* path, SectionText& text);
[[nodiscard]] int dynconfig_getint(const JSONParser& section, const char* path, int32_t& value);
[[nodiscard]] int dynconfig_getuint(const JSONParser& section, const char* path, uint32_t& value);
[[nodiscard]] int dynconfig_getarraysize(const JSONParser& section, const char* key,
                                         uint32_t& count);

}  // namespace ravix
