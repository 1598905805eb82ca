// The steps of an open and of a close. All of them run under the API lock.
#pragma once

#include <cstdint>

#include "object.h"

namespace ravix {

// The common body of dlopen and dlopenbuf. An empty `buffer` stands for the file of that name.
rtld_obj* dlopen_ex(const char* name, FileExtent buffer, int mode);

// These give an object with one more reference, or nullptr. They let go of the API lock while a
// file is being mapped.
rtld_obj* _rtld_load_library(const char* name, const rtld_obj* referrer, FileExtent buffer,
                             int mode);
rtld_obj* _rtld_get_object(const char* path, FileExtent buffer, int mode);

// Takes a reference along every path of edges below the object, loading what is missing; on failure
// it has taken none. It lets go of the API lock at times.
[[nodiscard]] int _rtld_load_needed_objects(rtld_obj& obj, int mode);

// Drops a reference on the object and along every path of edges below it.
void _rtld_unref_dag(rtld_obj& obj);
// The same, and then unloads what is no longer referenced.
void _rtld_unload_object(rtld_obj* root);
// Finalises and frees every object that is no longer referenced.
void unload_unreferenced();

// Writes the PERF lines of an open.
void report_open_times(rtld_obj& obj);

}  // namespace ravix
