// The root PD's checks on what a PD may map and unmap.
#pragma once

#include <cstdint>

#include "wire/root_pd.h"

namespace ravix::root {

// Maps a range of the application processor's memory. The address alone says which: the descriptor
// is mostly -1.
int map_for_pd(MappingRecord* record);
// Releases the whole mapping that contains `address`. Stacks and the like are out of reach.
int unmap_for_pd(uint64_t address);

}  // namespace ravix::root
