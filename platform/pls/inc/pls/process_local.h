// Process-local storage for the shell's own types.
#pragma once

#include <new>

#include "ZAL/pls.h"

namespace ravix {

// Gives the PD's one T, which is value-initialised on first use and destroyed when the PD stops.
template <typename T>
[[nodiscard]] int process_local(T*& object) {
  constexpr ZAL_pls_ctor construct = [](void*, void* place) {
    new (place) T();
    return OMN_SUCCESS;
  };
  constexpr ZAL_pls_dtor destroy = [](void* place) { static_cast<T*>(place)->~T(); };
  // Unlike identical functions, writable objects are never folded into one by the linker.
  static constinit char type;

  void* found = nullptr;
  const int code = ZAL_pls_add_lookup(reinterpret_cast<uintptr_t>(&type), 0, sizeof(T), construct,
                                      nullptr, destroy, &found);
  object = static_cast<T*>(found);
  return code;
}

}  // namespace ravix
