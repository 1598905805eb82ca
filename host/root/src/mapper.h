// The root PD's checks on what a PD may map and unmap.
#pragma once

#include <cstdint>

#include "wire/root_pd.h"

namespace ravix::root {

// Maps a range of the application processor's memory. The address alone says which: the descriptor
// is mostly -1.
int map_for_pd(MappingRecord* record);
// Releases the mapping made for the record of the same descriptor at the same address, if the
// record's size fits in it. Stacks, and mappings made for other records, are out of reach.
int unmap_for_pd(const MappingRecord& record);

}  // namespace ravix::root
