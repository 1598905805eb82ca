#include "paths.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "diagnostics.h"

namespace ravix {
namespace {

constexpr char kSeparator = ':';

constinit char** _corv_rtld_builtin = nullptr;  // ends with nullptr
constinit size_t _corv_rtld_builtin_count = 0;

std::span<char*> builtin_names() { return {_corv_rtld_builtin, _corv_rtld_builtin_count}; }

// `before` is nullptr for the end of the list.
void add_path(SearchPathList& list, SearchPath* before, std::string_view directory) {
  if (list.find_if([&](const SearchPath& known) { return known.directory() == directory; })) return;
  auto path = rtld_make<SearchPath>();
  if (!path) {
    RTLD_FAIL("failed to add rpath");
    return;
  }
  path->text = rtld_copy_text(directory);
  if (!path->text) return;
  path->length = directory.size();

  RTLD_TRACE("added path \"%s\"", path->text.get());
  if (before)
    list.insert_before(*before, *path.release());
  else
    list.push_back(*path.release());
}

}  // namespace

constinit SearchPathList _rtld_default_paths;

void _rtld_add_paths(SearchPathList& list, const char* text) {
  if (!text) return;
  const bool append = *text == kSeparator;
  SearchPath* before = append ? nullptr : list.front();
  for (std::string_view rest = append ? text + 1 : text;;) {
    const size_t end = rest.find(kSeparator);
    add_path(list, before, rest.substr(0, end));
    if (end == rest.npos) return;
    rest.remove_prefix(end + 1);
  }
}

void clear_paths(SearchPathList& list) {
  while (const RtldPtr<SearchPath> path{list.pop_front()}) continue;
}

const char* _rtld_basename(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* without_dot_slash(const char* path) {
  constexpr std::string_view kPrefix = "./";
  return std::string_view(path).starts_with(kPrefix) ? path + kPrefix.size() : path;
}

int _rtld_init_builtin(int count, const char* const* names) {
  if (count < 0) return 0;
  _corv_rtld_builtin = rtld_make_array<char*>(static_cast<size_t>(count) + 1).release();
  if (!_corv_rtld_builtin) return 0;
  _corv_rtld_builtin_count = static_cast<size_t>(count);

  for (char*& name : builtin_names()) {
    name = rtld_copy_text(_rtld_basename(*names++)).release();
    if (!name) {
      _rtld_deinit_builtin();
      return 0;
    }
  }
  return 1;
}

void _rtld_deinit_builtin() {
  for (char* name : builtin_names()) rtld_free(name);
  rtld_free(_corv_rtld_builtin);
  _corv_rtld_builtin = nullptr;
  _corv_rtld_builtin_count = 0;
}

bool is_builtin_library(const char* name) {
  const std::string_view base_name = _rtld_basename(name);
  const auto names = builtin_names();
  return std::find(names.begin(), names.end(), base_name) != names.end();
}

}  // namespace ravix
