// Remote invocations as a module sees them: the scalars word, the arguments, and calls back to the
// application processor.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// The scalars word names the method and counts the arguments of each kind. The argument array holds
// them in this order: input buffers, output buffers, input handles, output handles.
#define REMOTE_SCALARS_MAKEX(method, in_bufs, out_bufs, in_handles, out_handles) \
  (((uint32_t)(method)&0x1fu) << 24 | ((uint32_t)(in_bufs)&0xffu) << 16 |        \
   ((uint32_t)(out_bufs)&0xffu) << 8 | ((uint32_t)(in_handles)&0xfu) << 4 |      \
   ((uint32_t)(out_handles)&0xfu))
#define REMOTE_SCALARS_MAKE(method, in_bufs, out_bufs) \
  REMOTE_SCALARS_MAKEX(method, in_bufs, out_bufs, 0, 0)

#define REMOTE_SCALARS_METHOD(sc) (((sc) >> 24) & 0x1fu)
#define REMOTE_SCALARS_INBUFS(sc) (((sc) >> 16) & 0xffu)
#define REMOTE_SCALARS_OUTBUFS(sc) (((sc) >> 8) & 0xffu)
#define REMOTE_SCALARS_INHANDLES(sc) (((sc) >> 4) & 0xfu)
#define REMOTE_SCALARS_OUTHANDLES(sc) ((sc)&0xfu)
#define REMOTE_SCALARS_BUFFERS(sc) (REMOTE_SCALARS_INBUFS(sc) + REMOTE_SCALARS_OUTBUFS(sc))
#define REMOTE_SCALARS_HANDLES(sc) (REMOTE_SCALARS_INHANDLES(sc) + REMOTE_SCALARS_OUTHANDLES(sc))
#define REMOTE_SCALARS_LENGTH(sc) (REMOTE_SCALARS_BUFFERS(sc) + REMOTE_SCALARS_HANDLES(sc))

typedef uint32_t remote_handle;
typedef uint64_t remote_handle64;

typedef struct remote_buf {
  uint32_t pv;  // a DSP address; remote_buf_data gives the pointer
  uint32_t len;
} remote_buf;

typedef struct remote_dma_handle {
  int32_t fd;
  uint32_t offset;
} remote_dma_handle;

typedef union remote_arg {
  remote_buf buf;
  remote_handle h;
  remote_handle64 h64;
  remote_dma_handle dma;
} remote_arg;
ZAL_STATIC_ASSERT(sizeof(remote_arg) == 8);

static inline void* remote_buf_data(const remote_arg* arg) { return (void*)(uintptr_t)arg->buf.pv; }

// An argument for `length` bytes of the PD's memory.
static inline remote_arg remote_buf_arg(const void* data, uint32_t length) {
  remote_arg arg = {{(uint32_t)(uintptr_t)data, length}};
  return arg;
}

// A module's entry, without and with a session handle.
typedef int (*skel_invoke_fn)(uint32_t sc, remote_arg* args);
typedef int (*skel_handle_invoke_fn)(remote_handle64 handle, uint32_t sc, remote_arg* args);

// Reverse invocations: calls of an interface that the application processor serves. They carry
// buffers but no handles. One is in flight at a time, so a caller may wait for others.
int remote_handle_open(const char* name, remote_handle* handle);
// Returns the application's result, or OMN_ERR_EXITING once the process is exiting.
int remote_handle_invoke(remote_handle handle, uint32_t sc, remote_arg* args);
int remote_handle_close(remote_handle handle);

ZAL_END_DECLS
