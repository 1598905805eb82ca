// Turning a module file into an object whose segments are in memory, verified but not yet bound.
//
// It runs without the API lock. A failure gives nullptr and records its reason.
#pragma once

#include "map/memfile.h"
#include "object.h"

namespace ravix {

// An empty `buffer` stands for the file at that path.
ObjectPtr _rtld_map_object(const char* path, FileExtent buffer, int mode);

// `table` is this load's own copy. With `file` it reads that, and otherwise opens the path.
ObjectPtr _rtld_map_object_ex(const char* path, rtld_vtbl& table, MemfilePtr file, int mode);

// Builds the record around an image that the preload mapper places; `value` and `flag` are for it.
ObjectPtr _rtld_map_object_ex_preload(const char* path, const rtld_vtbl& table, int mode,
                                      uint32_t value, uint8_t flag);

bool is_library_version_verification_enabled(const rtld_vtbl& table);

}  // namespace ravix
