// The shell's side of the runtime linker's service table.
#pragma once

#include <cstdint>

#include "rtld/vtbl.h"

namespace ravix {

// The table that the platform library "rtld" starts the linker with.
const rtld_vtbl& shell_service_table();

// 0 and the shell's own function for a name that modules must not get from anywhere else.
int sym_override(const char* path, const char* name, uint32_t value, uint32_t* replacement);
// 0 for a name that modules may not bind at all.
int sym_blacklists(const char* name);

// Whether a module's file may be mapped in one piece rather than read through the file calls.
int platform_get_memio_support(const char* path);
void platform_set_memio_support(int value);

// Always OMN_ERR_UNSUPPORTED.
extern "C" int ravix_migrate_cpz(int heap_id, ...);

}  // namespace ravix
