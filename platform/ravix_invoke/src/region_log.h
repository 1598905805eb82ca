// The pages that the latest calls touched, kept for whoever reads a dump of the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mapping_set.h"
#include "wire/invocation.h"

namespace ravix {

struct RegionLogEntry {
  static constexpr size_t kSize = 144;

  uint32_t sc;
  uint32_t handle;
  uint32_t tid;
  uint32_t pid;
  PageState page;
  std::byte reserved[kSize - 4 * sizeof(uint32_t) - sizeof(PageState)];
};

struct RegionLog {
  uint32_t next;
  uint32_t reserved;
  std::array<RegionLogEntry, 64> entries;
};
static_assert(sizeof(RegionLog) == 9224);

extern RegionLog* iregion_log;

// Adds an entry for each page of a set that belongs to the caller.
void ravix_mem_update_iregion_log(const ravix_mem* set, const invoke_msg& msg);

}  // namespace ravix
