// Modules that the runtime linker loads: their names, and the checks that their skeletons pass.
#pragma once

#include "drivers/power_votes.h"
#include "open_table.h"

namespace ravix::mod_table {

// Keeps the clocks up while a library is loaded or unloaded. Without a name it does nothing.
class [[nodiscard]] LoadingVote {
 public:
  explicit LoadingVote(const char* name)
      : name_(name && ravix_user_power_set_loading_vote(name) == OMN_SUCCESS ? name : nullptr) {}
  ~LoadingVote() {
    if (name_) ravix_user_power_reset_loading_vote(name_);
  }
  LoadingVote(const LoadingVote&) = delete;
  LoadingVote& operator=(const LoadingVote&) = delete;

 private:
  const char* name_;
};

struct LoadResult {
  int code = OMN_SUCCESS;
  bool absent = false;  // there is no such library or entry, and the linker's text says why
};

[[nodiscard]] LoadResult open_mod_table_open_dynamic(open_mod_table& table, const char* uri,
                                                     uint32_t& handle);

// Unloads a module's library, around which the user heap reports its leaks. Returns the linker's
// result.
[[nodiscard]] int unload_with_leak_report(open_mod& module);

}  // namespace ravix::mod_table
