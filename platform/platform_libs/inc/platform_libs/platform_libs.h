// Platform libraries: the PD's long-lived components, started and stopped by reference count.
//
// A library starts those it needs from its own init, so there is no central order to keep right.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

// Defines the record of the library `name` and its getter `_pl_<name>`.
#define RAVIX_PLATFORM_LIBRARY(name, init, deinit)              \
  pl_lib_record* _pl_##name() {                                 \
    static constinit pl_lib_record record{#name, init, deinit}; \
    return &record;                                             \
  }

namespace ravix {

struct pl_lib_record {
  const char* name;
  int (*init)();     // may be nullptr
  void (*deinit)();  // may be nullptr; runs only after a successful init
  std::atomic<uint32_t> refs = 0;
  std::atomic<int> result = -1;  // of the last init
};

using pl_lib_getter = pl_lib_record* (*)();

// Takes a reference, which stays taken when the start fails, and returns the result of the init.
[[nodiscard]] int pl_lib_init(pl_lib_getter library);
// Drops a reference, if there is one.
void pl_lib_deinit(pl_lib_getter library);

// Starts the libraries in order, up to the first failure. Those already started stay so.
[[nodiscard]] int pl_list_init(std::span<const pl_lib_getter> list);
// Releases each of them once, in reverse order.
void pl_list_deinit(std::span<const pl_lib_getter> list);

}  // namespace ravix
