// Search paths, and the names of the libraries that the shell stands in for.
#pragma once

#include <string_view>

#include "services.h"
#include "zlist/zlist.h"

namespace ravix {

struct SearchPath : ListNode<> {
  RtldPtr<char[]> text;
  size_t length;

  [[nodiscard]] std::string_view directory() const { return {text.get(), length}; }
};
using SearchPathList = List<SearchPath>;

extern SearchPathList _rtld_default_paths;

// Adds the new ones among the colon-separated directories, in their order: at the front of the
// list, or at its end when the text begins with a colon.
void _rtld_add_paths(SearchPathList& list, const char* text);
void clear_paths(SearchPathList& list);

const char* _rtld_basename(const char* path);
// The name under which a file is opened and verified.
const char* without_dot_slash(const char* path);

// 1, or 0 when out of memory.
int _rtld_init_builtin(int count, const char* const* names);
void _rtld_deinit_builtin();
bool is_builtin_library(const char* name);

}  // namespace ravix
