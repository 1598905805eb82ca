// The way into a module.
#pragma once

#include "remote.h"

namespace ravix::mod_table {

// One of the two functions is set.
struct Entry {
  skel_invoke_fn invoke = nullptr;
  skel_handle_invoke_fn handle_invoke = nullptr;
  remote_handle64 handle64 = 0;  // the session that handle_invoke is given

  explicit operator bool() const { return invoke || handle_invoke; }

  int call(uint32_t sc, remote_arg* args) const {
    return invoke ? invoke(sc, args) : handle_invoke(handle64, sc, args);
  }
};

}  // namespace ravix::mod_table
