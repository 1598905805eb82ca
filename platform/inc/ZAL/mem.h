// The heap behind a module's malloc: statistics, tuning, leak reports, and other memory requests.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// The records below have the same layout on every target.
typedef uint64_t ZAL_mem_u64 __attribute__((aligned(8)));

typedef struct ZAL_mem_stats {
  ZAL_mem_u64 bytes_free;
  ZAL_mem_u64 bytes_used;
  ZAL_mem_u64 sections_free;  // how many more sections the heap can take
  ZAL_mem_u64 sections_used;  // sections added to the initial region
  ZAL_mem_u64 grow_size;
} ZAL_mem_stats;
ZAL_STATIC_ASSERT(sizeof(ZAL_mem_stats) == 40);

int ZAL_mem_get_stats(ZAL_mem_stats* stats);

enum { ZAL_MEM_INFO_STATS = 1, ZAL_MEM_INFO_PEAK = 2 };

typedef struct ZAL_mem_heap_info {
  uint8_t type;  // ZAL_MEM_INFO_*, chosen by the caller
  union {
    ZAL_mem_stats stats;
    uint32_t peak_bytes_used;
  };
} ZAL_mem_heap_info;
ZAL_STATIC_ASSERT(sizeof(ZAL_mem_heap_info) == 48 && offsetof(ZAL_mem_heap_info, stats) == 8);

int ZAL_mem_get_heap_info(ZAL_mem_heap_info* info);

// Brings the least amount by which the heap grows into [min, max], and switches recycling off.
int ZAL_mem_set_grow_size(uint64_t min, uint64_t max);

// Empty sections go back to the application once the largest free block is above `release_mark`.
// Nothing changes unless both marks are non-zero.
int ZAL_mem_set_heap_thresholds(uint32_t low_mark, uint32_t release_mark);

// Keeps freed blocks of up to `largest` bytes (header included; at most 1 KiB) for quick reuse,
// until they add up to `limit` bytes (at most 100 MiB). Both give 0, or 1 when refused.
int ZAL_mem_heap_objcache_create(uint32_t limit, uint32_t largest);
int ZAL_mem_heap_objcache_delete(void);

// Request types. Each names the member of ZAL_mem_req that it uses.
enum {
  ZAL_MEM_REQ_DUMP_BLOCKS = 1,  // none; writes a report of every block of the heap
  ZAL_MEM_REQ_MARKER = 2,       // marker
  ZAL_MEM_REQ_MAP_FD = 3,       // map_fd
  ZAL_MEM_REQ_UNMAP_FD = 4,     // unmap
  ZAL_MEM_REQ_MAP_ANON = 5,     // map_anon
  ZAL_MEM_REQ_UNMAP_ANON = 6,   // unmap
  ZAL_MEM_REQ_FD_INFO = 7,      // fd_info
  ZAL_MEM_REQ_RECYCLE = 8,      // recycle
};

enum {
  ZAL_MEM_MARKER_NEW = 0,     // opens a marker and stores its instance
  ZAL_MEM_MARKER_REPORT = 1,  // reports the blocks allocated since that instance and still in use
};

typedef struct ZAL_mem_req_marker {
  uint8_t request;  // ZAL_MEM_MARKER_*
  uint16_t instance;
} ZAL_mem_req_marker;

typedef struct ZAL_mem_req_map_fd {
  ZAL_mem_u64 address;  // 0 for any
  ZAL_mem_u64 length;
  uint32_t prot;  // as for ZAL_mmap2
  uint32_t flags;
  int32_t fd;
  ZAL_mem_u64 offset;  // only the low 32 bits count
  ZAL_mem_u64 mapped;  // out
} ZAL_mem_req_map_fd;

typedef struct ZAL_mem_req_unmap {
  ZAL_mem_u64 address;
  ZAL_mem_u64 length;
} ZAL_mem_req_unmap;

enum { ZAL_MEM_ANON_EXTENDED = 2 };

typedef struct ZAL_mem_req_map_anon {
  ZAL_mem_u64 length;
  uint32_t reserved;
  uint32_t kind;       // ZAL_MEM_ANON_EXTENDED, or anything else for ordinary addresses
  ZAL_mem_u64 mapped;  // out
} ZAL_mem_req_map_anon;

// All but `fd` are results.
typedef struct ZAL_mem_req_fd_info {
  int32_t fd;
  ZAL_mem_u64 physical;  // without the stream id
  ZAL_mem_u64 address;   // 0 while the buffer is not mapped
  uint8_t stream_id;
  uint32_t flags;  // the kind of mapping that the buffer was registered as
  ZAL_mem_u64 length;
} ZAL_mem_req_fd_info;

// Released sections are kept for reuse up to `max` bytes (at most 32 MiB), and sections are
// borrowed ahead until `min` bytes are kept. The grow size returns to its default.
typedef struct ZAL_mem_req_recycle {
  ZAL_mem_u64 min;
  ZAL_mem_u64 max;
} ZAL_mem_req_recycle;

typedef struct ZAL_mem_req {
  uint8_t type;  // ZAL_MEM_REQ_*
  union {
    ZAL_mem_req_marker marker;
    ZAL_mem_req_map_fd map_fd;
    ZAL_mem_req_map_anon map_anon;
    ZAL_mem_req_unmap unmap;
    ZAL_mem_req_fd_info fd_info;
    ZAL_mem_req_recycle recycle;
  };
} ZAL_mem_req;
ZAL_STATIC_ASSERT(sizeof(ZAL_mem_req) == 56 && offsetof(ZAL_mem_req, marker.instance) == 10);
ZAL_STATIC_ASSERT(offsetof(ZAL_mem_req, map_fd.offset) == 40);
ZAL_STATIC_ASSERT(offsetof(ZAL_mem_req, map_anon.kind) == 20);
ZAL_STATIC_ASSERT(offsetof(ZAL_mem_req, fd_info.flags) == 36);

int ZAL_mem_request(ZAL_mem_req* request);

ZAL_END_DECLS
