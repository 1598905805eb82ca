#include "oem/version.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ravix {
namespace {

// Moves `version` past its first component and the dot after it.
int32_t take_component(std::string_view& version) {
  uint32_t number = 0;
  const auto read = std::from_chars(version.data(), version.data() + version.size(), number);
  if (read.ec == std::errc::result_out_of_range) number = UINT32_MAX;
  const size_t dot = version.find('.');
  version.remove_prefix(dot == std::string_view::npos ? version.size() : dot + 1);
  return static_cast<int32_t>(number);
}

}  // namespace

const char* version_after_colon(const char* text) {
  const char* colon = std::strchr(text, ':');
  return colon ? colon + 1 + std::strspn(colon + 1, " ") : nullptr;
}

bool is_valid_version(const char* text) {
  return text && text[std::strspn(text, "0123456789.")] == '\0' && !std::strstr(text, "..");
}

bool version_cmp(const char* a, const char* b) {
  if (!a || !b || std::strncmp(a, b, kMaxVersionText) == 0) return false;
  for (std::string_view rest_a = a, rest_b = b; !rest_a.empty() || !rest_b.empty();) {
    const int32_t number_a = take_component(rest_a);
    const int32_t number_b = take_component(rest_b);
    if (number_a != number_b) return number_b > number_a;
  }
  return false;
}

}  // namespace ravix
