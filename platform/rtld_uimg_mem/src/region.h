// One of the operating system's regions, from the island pool.
#pragma once

#include <cstdint>

#include "kavo/memory.h"

namespace ravix::island {

struct Region {
  struct Request {
    const char* source;  // of the error lines
    const char* heap;    // both names are for the error lines
    const char* name;
    uint32_t size;
    uint32_t mapping_type;
    uint32_t permissions;
  };

  // After a failure the region may exist all the same, so destroy it.
  [[nodiscard]] bool create(const Request& request);
  void destroy();

  kavo_mem_region_t handle = 0;
  uint32_t address = 0;
  uint32_t physical = 0;
};

}  // namespace ravix::island
