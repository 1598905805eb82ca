// The start of a platform library that serves an interface.
#pragma once

#include "base/error.h"
#include "base/scope_exit.h"
#include "mod_table/mod_table.h"
#include "platform_libs/libraries.h"

namespace ravix {

// Starts "mod_table" and runs `register_interfaces`. After a success the library's deinit releases
// "mod_table"; a failure has done so already.
template <typename Register>
[[nodiscard]] int start_with_mod_table(Register register_interfaces) {
  ScopeExit release([] { pl_lib_deinit(_pl_mod_table); });
  if (pl_lib_init(_pl_mod_table) != OMN_SUCCESS) return fail(OMN_ERR_NOTREADY);
  RAVIX_TRY(register_interfaces());
  release.dismiss();
  return OMN_SUCCESS;
}

}  // namespace ravix
