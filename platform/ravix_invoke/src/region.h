// A long-lived mapping of one buffer, which static maps and fd maps have in common.
#pragma once

#include "mapping_set.h"

namespace ravix {

// Records a buffer that the root PD has mapped at `validated` in a new set. `*address` gets the
// address of its first byte.
[[nodiscard]] int ravix_mem_map_region(const PageEntry& page, uint8_t permission,
                                       uint8_t cache_attr, SetPtr& set, uint64_t* address,
                                       uint64_t validated);

struct WriteBack {
  int mark_code;  // after a failure here, the whole cache was flushed instead
  int sync_code;
};

// Makes all that the DSP wrote to the range visible, before its mapping goes. `set` may be nullptr.
WriteBack write_back(ravix_mem* set, AddressRange range);

struct MappingEnd {
  WriteBack written;
  bool released;  // false when the root PD refused, and the set and range stay
};

// Ends a mapping that the root PD made for `fd` at the start of `range`: writes back what the DSP
// wrote to it, has the root PD release it, and clears `set` and `range`. Without a set there is
// nothing to end.
MappingEnd end_mapping(int fd, SetPtr& set, AddressRange& range, uint64_t length);
inline MappingEnd end_mapping(int fd, SetPtr& set, AddressRange& range) {
  return end_mapping(fd, set, range, range.size());
}

}  // namespace ravix
