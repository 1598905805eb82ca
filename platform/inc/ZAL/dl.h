// Loading other modules, for a module's author. Include it in place of <dlfcn.h>.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// Mode bits. A module's own "RTLD_FLAGS" note may add to them.
#define RTLD_LAZY 0x1      // bind each function at its first call
#define RTLD_NOW 0x2       // bind everything before the open returns
#define RTLD_GLOBAL 0x100  // other modules may bind to this one's symbols
#define RTLD_LOCAL 0x200
#define RTLD_BIMG 0x400  // keep out of island memory, whatever the module asks for
#define RTLD_SHARED 0x800
#define RTLD_UIMG 0x20000

// Handles that stand for the calling module. NULL searches that module alone.
#define RTLD_NEXT ((void*)0xffffffffu)     // the modules that it needs
#define RTLD_DEFAULT ((void*)0xfffffffeu)  // wherever its own references are looked for
#define RTLD_SELF ((void*)0xfffffffdu)     // itself, then the modules that it needs

// Requests of dlinfo.
#define RTLD_DI_LAYOUT 1        // the micro-image layout, 0 for an ordinary module
#define RTLD_DI_DAG_LAYOUT 2    // the first such layout among the module and its dependencies
#define RTLD_DI_LOAD_ADDRESS 3  // fails for a module that lies in two regions
#define RTLD_DI_LOAD_SIZE 4

typedef struct Dl_info {
  const char* dli_fname;
  void* dli_fbase;
  const char* dli_sname;  // the nearest symbol at or below the address, or NULL
  void* dli_saddr;
} Dl_info;

// `name` is a bare file name, or a path that begins with "/" or "./". NULL on failure.
void* dlopen(const char* name, int mode);
// The same for a file that is in memory already. The buffer is not used after the call.
void* dlopenbuf(const char* name, const void* buffer, uint32_t length, int mode);
int dlclose(void* handle);
// Searches the module itself, without its dependencies.
void* dlsym(void* handle, const char* name);
// Non-zero when a module, or the shell, contains the address.
int dladdr(const void* address, Dl_info* info);
int dlinfo(void* handle, int request, uint32_t* out);
// The first error since the last open, on any thread. Never NULL, and not cleared by reading.
const char* dlerror(void);

ZAL_END_DECLS
