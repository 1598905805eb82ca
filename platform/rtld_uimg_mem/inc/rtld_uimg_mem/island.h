// Island memory for modules: a code heap, a data heap, and direct mappings from the island pool.
#pragma once

#include <cstdint>

#include "rtld/placement.h"

namespace ravix {

// Code runs at `address` and is written through `alias`. 0 for success, else 1.
int rtld_uimg_mem_rx_malloc(uint32_t size, uint32_t* address, uint32_t* alias);
void rtld_uimg_mem_rx_free(uint32_t address);
// Seals one block, whatever the arguments. The alias goes when every block has been sealed.
int rtld_uimg_mem_rx_mprotect(uint32_t address, uint32_t length, uint32_t protection);
void rtld_uimg_mem_rx_walk();

// Both outputs get the same address.
int rtld_uimg_mem_rw_malloc(uint32_t size, uint32_t* address, uint32_t* write_address);
void rtld_uimg_mem_rw_free(uint32_t address);
// Changes nothing, so it fails for a protection that is not both readable and writable.
int rtld_uimg_mem_rw_mprotect(uint32_t address, uint32_t length, uint32_t protection);
void rtld_uimg_mem_rw_walk();

rtld_map_fn rtld_umman_mmap;
uint32_t rtld_umman_mmap2(uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags,
                          int fd, uint32_t offset, void* context, uint32_t descriptor);
rtld_unmap_fn rtld_umman_munmap;
rtld_protect_fn rtld_umman_mprotect;

}  // namespace ravix
