// The linker's process-wide state, and the locks over it.
//
// Locks are taken in this order: a name's loading entry, dlmutex, dlscopemutex, dllinkmutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/lock.h"
#include "object.h"
#include "rtld/dl.h"

namespace ravix {

// The API lock, over all of the below and the objects' changing fields. Init and fini functions
// run under it and may call the linker, so it is recursive.
extern RecursiveMutex dlmutex;
// Also held to change the chain or any rtld_objlist, so that the lazy binder and dlinfo can read
// them without waiting for another thread's whole open.
extern Mutex dlscopemutex;

// The chain of all objects, in the order of loading; the shell is the first. It changes under all
// three locks, so any one of them will do for reading it.
extern List<rtld_obj> _rtld_objlist;
extern rtld_objlist _rtld_list_main;
extern rtld_objlist _rtld_list_global;

extern rtld_obj _rtld_objself;
inline constexpr rtld_obj* _rtld_objmain = &_rtld_objself;
// Resolves to 0 with the shell as its defining object.
extern elf::Sym _rtld_sym_zero;

inline constexpr uint32_t _rtld_pagesz = KAVO_PAGE_SIZE;

extern uint32_t g_mcdm_caps;

struct dlNotify {
  rtld_load_hook load;
  rtld_unload_hook unload;
};
extern dlNotify _rtld_notify;

void loader_lock();
void loader_unlock();

// Put an object on the chain and the link map, and take it off them.
void _rtld_linkmap_add(rtld_obj& obj);
void _rtld_linkmap_delete(rtld_obj& obj);
void _rtld_debug_state();

// These read the chain. The first gives the record of a handle that is open, and otherwise records
// an error; the second prefers a module to the shell, whose region has no upper end.
rtld_obj* _rtld_dlcheck(const void* handle);
rtld_obj* _rtld_obj_from_addr(const void* address);

}  // namespace ravix
