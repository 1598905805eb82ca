// The device maker's say in which libraries may be loaded.
#pragma once

#include <cstdint>

namespace ravix {

// Stores 0 in `result` for a library that is allowed. `version_note` is the text of its
// library-version note, or nullptr; `hash_segment` is the address kMapFailed (rtld/placement.h)
// for an unsigned module.
void version_verification(const char* version_note, const uint8_t* header, uint32_t header_length,
                          const uint8_t* hash_segment, uint32_t hash_length, const char* name,
                          int* result);

}  // namespace ravix
