// The application's environment as one PD sees it, and the search paths in it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/apps_std.h"

namespace ravix::apps {

using Directories = std::vector<std::filesystem::path>;

// It starts as a copy of the process's own, which a PD can therefore not change.
class Environment {
 public:
  // Unless it is empty, `library_path` replaces ZINT_LIBRARY_PATH.
  explicit Environment(const Directories& library_path);

  [[nodiscard]] std::optional<std::string> get(const std::string& name) const;
  // These give 0 or EINVAL.
  int set(const std::string& name, const std::string& value, bool replace);
  int unset(const std::string& name);

  // The directories that a variable lists, or else the current one.
  [[nodiscard]] Directories search_path(const std::string& variable,
                                        std::string_view delimiter) const;

  // The file that a name means. A relative one lies in the first directory of the search path that
  // has it; failing that, in the first where it could be made.
  [[nodiscard]] std::filesystem::path locate(
      const std::filesystem::path& name,
      const std::string& variable = apps_std::kLibraryPathVariable,
      std::string_view delimiter = apps_std::kLibraryPathDelimiter) const;

 private:
  std::map<std::string, std::string> variables_;
};

}  // namespace ravix::apps
