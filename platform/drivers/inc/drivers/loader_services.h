// What the root PD does for the runtime linker.
#pragma once

#include <cstdint>

#include "rtld/vtbl.h"

namespace ravix {

// Tells the root PD where process dumps find the list of loaded objects.
int ravix_set_rtld_debug_addr(const void* debug_record);

// Shared mappings are not offered: always all ones.
rtld_map_fn rtld_mmap_shared_oxi;
// Refuses an RTLD_SHARED object with OMN_ERR_BADREQUEST.
rtld_unmap_fn rtld_munmap_shared_oxi;

int rtld_map_shell_symtab_oxi(uint32_t argument);
int rtld_unmap_shell_symtab_oxi(uint32_t argument);

// `*count` entries of kPreloadEntrySize bytes, in the framework heap. NULL on failure, but the
// all-ones pointer when the root PD is out of reach.
void* get_preload_list_oxi(uint32_t* count, uint32_t key);
// `record` has at least five words. -1 when the root PD is out of reach.
int map_and_get_preload_data_oxi(uint32_t key, uint32_t* record);

}  // namespace ravix
