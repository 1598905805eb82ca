// Mapping the buffers that the application shares by descriptor.
//
// A descriptor is known to the PD once the application has registered it, or while a call that has
// it as a handle argument is running. These calls may have to ask the application processor, and
// then wait for its answer.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

#define ZAL_PROT_READ 0x1
#define ZAL_PROT_WRITE 0x2
#define ZAL_PROT_EXEC 0x4
#define ZAL_PROT_ACCESS_MASK 0xf

// At most one cache policy may be added to the access rights; the default is write-back.
#define ZAL_MEM_CACHE_UNCACHED 0x20
#define ZAL_MEM_CACHE_WRITETHROUGH 0x40
#define ZAL_MEM_CACHE_MASK 0xf0

#define ZAL_MAP_FAILED ((void*)-1)

// Gives the address of `length` bytes at `offset` of the buffer, or ZAL_MAP_FAILED. `address` must
// be NULL, and ZAL_PROT_EXEC is refused. The first user maps the whole buffer, with its `prot`.
void* ZAL_mmap2(void* address, size_t length, int prot, int flags, int fd, long offset);
void* ZAL_mmap(void* address, size_t length, int prot, int flags, int fd, long offset);

// Undoes one ZAL_mmap2 of the buffer that contains the range. The last user's call unmaps it.
int ZAL_munmap2(void* address, size_t length);
int ZAL_munmap(void* address, size_t length);

// Holds the buffer until ZAL_mmap_put, and reports its address (NULL unless it is mapped already)
// and its device address. Either output may be NULL.
int ZAL_mmap_get(int fd, void** address, uint64_t* physical);
int ZAL_mmap_put(int fd);

// Changes the access rights of every page that the range touches.
int ZAL_mem_mprotect(void* address, size_t length, int prot);

// The length with which `fd` was registered.
int zint_mmap_fd_getinfo(int fd, uint32_t* length);

#define ZAL_APPS_MEM_UNMAPPED 0u
#define ZAL_APPS_MEM_MAPPED 1u

// Borrows a new buffer from the application. `*address` is set only with ZAL_APPS_MEM_MAPPED.
int ZAL_apps_mem_request(size_t length, uint32_t flags, int* fd, uint64_t* address);
// Unmaps such a buffer, if it is mapped, and gives it back.
int ZAL_apps_mem_release(int fd);

// Does nothing, and returns 0.
int ZAL_thread_migrate(int unused);

ZAL_END_DECLS
