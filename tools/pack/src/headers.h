// The module's ELF header and program headers, which are written anew.
#pragma once

#include "shared_object.h"

namespace ravix::pack {

inline constexpr size_t kHashSegmentIndex = 1;

// Header 0 covers the headers themselves. With `hash_segment`, header 1 is that segment's, with no
// place or size yet. The loadable segments, the dynamic section, thread-local data and notes
// follow.
std::vector<Elf32_Phdr> plan_segments(SharedObject& object, bool hash_segment);

// Replaces the input's headers.
void write_headers(SharedObject& object, const std::vector<Elf32_Phdr>& segments);

}  // namespace ravix::pack
