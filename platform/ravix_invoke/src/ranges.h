// The range table: which buffers of a call share a mapping, and which lie in a static map.
#pragma once

#include "call.h"

namespace ravix {

// Orders ranges so that each comes before those that it covers.
void rev_insertion_sort(RangeTable table);

// For the driver's table: replaces each marker by its static map, with a reference, or by 0.
void ravix_build_ranges_update_smap(Call& call);

// Fills an empty table from the argument data and the process's static maps. A failure leaves no
// reference taken.
[[nodiscard]] int ravix_build_ranges(Call& call);

// Drops the range's reference, if it has one. The caller holds the process lock.
void buf_range_static_release_map(buf_range& range);

}  // namespace ravix
