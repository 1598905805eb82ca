// Borrowing memory from the application processor.
//
// Each call is a reverse invocation. It returns the application's code, or OMN_ERR_NOHANDLE when
// the interface cannot be opened, and writes its outputs only on success. `vapps` is a buffer's
// address in the application; `vzint` is what names it in this PD, and gives it back.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// Has the application allocate `len` bytes, at `vin` unless that is 0, and map them into the PD.
int apps_mem_request_map(int32_t heapid, uint32_t ion_flags, uint32_t rflags, uint32_t vin,
                         int32_t len, uint32_t* vapps, uint32_t* vzint);
int apps_mem_request_unmap(uint32_t vzint, int32_t len);
int apps_mem_request_map64(int32_t heapid, uint32_t ion_flags, uint32_t rflags, uint64_t vin,
                           int64_t len, uint64_t* vapps, uint64_t* vzint);
int apps_mem_request_unmap64(uint64_t vzint, int64_t len);

// Has the application map one of its shareable buffers into the PD.
int apps_mem_share_map(int32_t fd, int32_t size, uint64_t* vapps, uint64_t* vzint);
int apps_mem_share_unmap(uint64_t vzint, int32_t size);

ZAL_END_DECLS
