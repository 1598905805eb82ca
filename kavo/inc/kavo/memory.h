// Physical pools, mappings, regions and cache maintenance.
#pragma once

#include "kavo/types.h"

KAVO_BEGIN_DECLS

#define KAVO_PAGE_SIZE 4096u
#define KAVO_PAGE_SHIFT 12

#define KAVO_PERM_NONE 0u
#define KAVO_PERM_READ 1u
#define KAVO_PERM_WRITE 2u
#define KAVO_PERM_EXECUTE 4u

#define KAVO_MAP_FIXED 0x10u
#define KAVO_MAP_ANONYMOUS 0x1000u
#define KAVO_MAP_VA_ONLY 0x2000u  // addresses without memory behind them
#define KAVO_MAP_VA_EXTENDED 0x4000u

#define KAVO_POOL_HLOS "HLOS_PHYSPOOL"  // filled with memory that the application processor lends
#define KAVO_POOL_ISLAND "KAVOOS_ISLAND_POOL"
#define KAVO_POOL_PRELOAD "rvxp_preload_pool"

typedef int32_t kavo_mem_pool_t;
#define KAVO_POOL_DEFAULT (-1)

typedef uint32_t kavo_mem_region_t;  // 0 is never a region

int kavo_mem_pool_attach(const char* name, kavo_mem_pool_t* pool);

// Maps `length` bytes of a pool, or with KAVO_PERM_NONE only reserves addresses. A result of
// KAVO_PAGE_SIZE or more is the address; a smaller one is an error, KAVO_EMEM for a full pool.
uint64_t kavo_mem_mmap4(int client, kavo_mem_pool_t pool, kavo_mem_region_t* region,
                        uint64_t address, uint64_t length, uint32_t perm, uint32_t flags, int fd,
                        uint64_t offset, uint32_t reserved);
int kavo_mem_munmap(void* address, size_t length);
int kavo_mem_munmap4(int client, uint64_t address, uint64_t length, uint32_t flags);
// Applies to every page that the range touches.
int kavo_mem_mprotect(const void* address, size_t length, uint32_t perm);

// The physical address (without stream id) and the stream id behind an address. The stream id is 0
// for the DSP's own memory. Nothing is stored on failure.
int kavo_lookup_physaddr_64_2(uint64_t address, int pid, uint64_t* physical, uint8_t* stream_id);

#define KAVO_REGION_MAPPED 0u   // memory of the pool, mapped
#define KAVO_REGION_VA_ONLY 4u  // addresses only, for kavo_mapping_create

typedef struct kavo_mem_region_attr {
  uint32_t mapping_type;
  uint32_t perm;
  uint32_t address;   // filled by kavo_mem_region_attr_get
  uint32_t physical;  // likewise
  uint32_t size;      // likewise
} kavo_mem_region_attr_t;

void kavo_mem_region_attr_init(kavo_mem_region_attr_t* attr);
int kavo_mem_region_create(kavo_mem_region_t* region, uint32_t size, kavo_mem_pool_t pool,
                           const kavo_mem_region_attr_t* attr);
int kavo_mem_region_attr_get(kavo_mem_region_t region, kavo_mem_region_attr_t* attr);
int kavo_mem_region_delete(kavo_mem_region_t region);

#define KAVO_CACHE_WRITEBACK 7u

// Puts physical memory behind addresses of a KAVO_REGION_VA_ONLY region, and takes it away again.
int kavo_mapping_create(uint32_t address, uint32_t physical, uint32_t size, uint32_t cache,
                        uint32_t perm);
int kavo_mapping_remove(uint32_t address, uint32_t physical, uint32_t size);

#define KAVO_CACHE_CLEAN 0u  // write back
#define KAVO_CACHE_INVALIDATE 1u
#define KAVO_CACHE_FLUSH 2u      // write back and invalidate
#define KAVO_CACHE_FLUSH_ALL 4u  // the whole cache; address and size are 0

#define KAVO_ICACHE 0u
#define KAVO_DCACHE 1u

int kavo_mem_cache_clean(uint32_t address, uint32_t size, uint32_t operation, uint32_t cache);
// With address and size 0, every line of one stream id.
int kavo_mem_cache_phys_clean2(uint64_t physical, uint64_t size, uint32_t stream_id,
                               uint32_t operation);
// Orders all earlier memory accesses before all later ones, as the other processor sees them.
void kavo_mem_barrier(void);

// The operating-system library's own allocations; they end in the PD's general heap.
void* kavo_malloc(uint32_t size);
void kavo_free(void* block);

// With an increment of 1, hands over the PD's initial heap region, whose first word holds its
// size. Only the first call gets it; later ones get NULL.
void* sys_sbrk(int increment);

KAVO_END_DECLS
