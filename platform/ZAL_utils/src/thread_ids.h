// The ids at the head of a log line, and a cache that saves each line two calls into the kernel.
#pragma once

#include <cstdint>

namespace ravix::logging {

struct ThreadIds {
  uint32_t thread;
  uint32_t process;
};

[[nodiscard]] ThreadIds fresh_ids();
// Falls back to fresh ids while the cache is stopped, and for threads that found it full.
[[nodiscard]] ThreadIds cached_ids();

void start_id_cache();
void stop_id_cache();

}  // namespace ravix::logging
