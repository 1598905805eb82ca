/*
 * Keeps a private map of variables, filled once from the process's own, and resolves file names
 * against the path lists in it. locate asks search_path for the directories, and that reads the
 * list through get, so a change made by set or unset shows in the next lookup. Nothing here locks,
 * so callers on several threads must take turns.
 */
#include "environment.h"

#include <unistd.h>

#include <cerrno>

namespace ravix::apps {
namespace {

namespace fs = std::filesystem;

bool is_valid(const std::string& name) { return !name.empty() && name.find('=') == name.npos; }

}  // namespace

Environment::Environment(const Directories& library_path) {
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    const size_t equals = text.find('=');
    // Only the first '=' splits: "A=b=c" gives A the value "b=c". An entry without one is dropped,
    // and of two entries with the same name emplace keeps the first.
    if (equals != text.npos) variables_.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  std::string joined;
  for (const fs::path& directory : library_path) {
    if (!joined.empty()) joined += apps_std::kLibraryPathDelimiter;
    joined += directory;
  }
  if (!library_path.empty()) variables_[apps_std::kLibraryPathVariable] = joined;
}

std::optional<std::string> Environment::get(const std::string& name) const {
  const auto found = variables_.find(name);
  return found == variables_.end() ? std::nullopt : std::optional(found->second);
}

int Environment::set(const std::string& name, const std::string& value, bool replace) {
  if (!is_valid(name)) return EINVAL;
  if (replace || !variables_.contains(name)) variables_[name] = value;
  return 0;
}

int Environment::unset(const std::string& name) {
  if (!is_valid(name)) return EINVAL;
  variables_.erase(name);
  return 0;
}

Directories Environment::search_path(const std::string& variable,
                                     std::string_view delimiter) const {
  const std::string list = get(variable).value_or("");
  Directories directories;
  // A run of delimiters counts as one. After the last entry end is npos: substr takes the rest,
  // and the next search finds nothing, which ends the loop.
  for (size_t start = 0; (start = list.find_first_not_of(delimiter, start)) != list.npos;) {
    const size_t end = list.find_first_of(delimiter, start);
    directories.emplace_back(list.substr(start, end - start));
    start = end;
  }
  if (directories.empty()) directories.emplace_back(".");
  return directories;
}

fs::path Environment::locate(const fs::path& name, const std::string& variable,
                             std::string_view delimiter) const {
  if (name.empty() || name.is_absolute()) return name;
  const Directories directories = search_path(variable, delimiter);
  // All directories are tried for the name itself before any is tried for its parent. If out/x.bin
  // exists nowhere but the second directory has out, the result lies in the second. A bare name
  // has an empty parent, so the first directory that exists wins.
  for (const fs::path& wanted : {name, name.parent_path()}) {
    for (const fs::path& directory : directories) {
      std::error_code unreadable;
      if (fs::exists(directory / wanted, unreadable)) return directory / name;
    }
  }
  return directories.front() / name;
}

}  // namespace ravix::apps
