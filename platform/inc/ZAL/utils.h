// Small calls that belong to no larger family.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// Allocation from the operating system's heap. `context` is not used.
int ZAL_cx_malloc(void* context, uint32_t size, void** block);
int ZAL_cx_free(void* context, void* block);

// How many bytes of the calling thread's stack are still free; or an error code, zero-extended.
uint64_t ZAL_mem_available_stack(void);

// A request to the debug monitor. Only the low 16 bits of `request` count.
int ZAL_debug_ptrace(uint32_t request, int pid, void* address, void* data);

#define ZAL_SESSION_PRIORITY_RANGE 1
#define ZAL_SESSION_LOGICAL_ID 2

typedef struct ZAL_session_req {
  uint8_t type;  // ZAL_SESSION_*
  uint8_t reserved[7];
  union {
    struct {
      uint32_t lowest;   // out
      uint32_t highest;  // out
    } priority;
    struct {
      uint64_t context;     // in; not 0
      uint32_t logical_id;  // out
    } session;
  };
} ZAL_session_req;
ZAL_STATIC_ASSERT(offsetof(ZAL_session_req, priority.highest) == 12);
ZAL_STATIC_ASSERT(offsetof(ZAL_session_req, session.logical_id) == 16);

int ZAL_session_request(ZAL_session_req* request);

ZAL_END_DECLS
