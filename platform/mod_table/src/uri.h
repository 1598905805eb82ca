// Module URIs:
//
//   file://[/]<file>?<symbol>{&<key>[=<value>]}
//
// Any other text is a plain interface name.
#pragma once

#include <string_view>

namespace ravix::mod_table {

// The parts point into the parsed text. All are empty for a plain name, and only then is `ver`.
struct mod_uri {
  std::string_view file;
  std::string_view sym;
  std::string_view ver;
  std::string_view hpriority;

  [[nodiscard]] bool plain() const { return ver.empty(); }
};

// OMN_ERR_FAILED for bad grammar; OMN_ERR_VERSIONMISMATCH unless `_modver` is 1.0.
[[nodiscard]] int parse_uri(const char* text, mod_uri& out);

}  // namespace ravix::mod_table
