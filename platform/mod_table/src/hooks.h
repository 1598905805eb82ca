// The hooks of module_register_notify.
#pragma once

#include <atomic>

#include "mod_table/mod_table.h"

namespace ravix::mod_table {

// A function that may be replaced or taken away while others call it.
template <typename Function>
class Hook {
 public:
  void set(Function function) { function_.store(function, std::memory_order_relaxed); }
  [[nodiscard]] Function get() const { return function_.load(std::memory_order_relaxed); }

  void operator()(auto... args) const {
    if (const Function function = get()) function(args...);
  }

 private:
  std::atomic<Function> function_ = nullptr;
};

struct Hooks {
  Hook<module_open_hook> open;
  Hook<module_close_hook> close;
  Hook<module_method_hook> method_start;
  Hook<module_method_hook> method_end;
};

extern constinit Hooks mNotify;

}  // namespace ravix::mod_table
