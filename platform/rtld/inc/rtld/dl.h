// The runtime linker, as the rest of the shell uses it. Modules see these calls as "ZAL/dl.h".
#pragma once

#include <array>
#include <cstdint>

#include "base/principal.h"
#include "kavo/types.h"

namespace ravix {

struct ProcessStateLog;

inline constexpr int RTLD_LAZY = 0x1;
inline constexpr int RTLD_NOW = 0x2;
inline constexpr int RTLD_GLOBAL = 0x100;
inline constexpr int RTLD_LOCAL = 0x200;
inline constexpr int RTLD_BIMG = 0x400;
inline constexpr int RTLD_SHARED = 0x800;
inline constexpr int RTLD_MAIN = 0x1000;          // searched right after the shell, by everyone
inline constexpr int RTLD_ROOT_PRELOAD = 0x2000;  // refused outside the root PD
inline constexpr int RTLD_UIMG = 0x20000;

inline constexpr int RTLD_DI_LAYOUT = 1;
inline constexpr int RTLD_DI_DAG_LAYOUT = 2;
inline constexpr int RTLD_DI_LOAD_ADDRESS = 3;
inline constexpr int RTLD_DI_LOAD_SIZE = 4;

// The path under which the shell's own image is reported.
inline constexpr char kShellObjectPath[] = "_rtld_anonymous";

struct Dl_info {
  const char* dli_fname;
  void* dli_fbase;
  const char* dli_sname;  // the nearest symbol at or below the address, or nullptr
  void* dli_saddr;
};

// Each gives nullptr or -1 on failure, and leaves the reason for dlerror.
void* dlopen(const char* name, int mode);
void* dlopenbuf(const char* name, const void* buffer, uint32_t length, int mode);
int dlclose(void* handle);
void* dlsym(void* handle, const char* name);
int dlinfo(void* handle, int request, uint32_t* out);

// The first error since the last open, on any thread. Never nullptr, and not cleared by reading.
const char* dlerror();
// The same as a copy, which no other thread's open can change while it is being read.
using LoaderErrorText = std::array<char, 128>;
LoaderErrorText dlerror_text();
// Opens as dlopen does, for a load that no caller asked for: its failure is logged, but kept for
// nobody's dlerror, where it could stand in for the reason of an open going on at the same time.
//
// Such a load is the device's own, and the calling thread works for the device while it lasts (see
// base/principal.h), and so does all that the thread hands on meanwhile. Every file that it opens
// comes from the device's own files (the file services ask works_for_device), it adopts no object
// that another open loaded, and what it loads is shared with another open only once that open's
// checks have passed it, as they would pass a fresh load of it. On failure `refused`, if given,
// tells whether the device's files decided it: a file that is not among them, or one that the
// signature check refused. One runs at a time.
void* dlopen_for_device(const char* name, int mode, bool* refused = nullptr);

// The device's own load from its first step to its last, held by the thread that makes it: the
// open, the constructors, what it then asks of the module, the close and the fini functions. Its
// thread works for the device throughout, and so does every thread, job, callback and destructor
// that it hands on, for as long as they run: a dlopen made there, from any of that code, is part of
// the load, and the file services give it only the device's own files. One lives at a time.
class DeviceLoad {
 public:
  DeviceLoad();
  DeviceLoad(const DeviceLoad&) = delete;
  DeviceLoad& operator=(const DeviceLoad&) = delete;

  // False when the thread could not be marked. Nothing of the load may run then: it would be
  // taken for a caller's.
  [[nodiscard]] bool engaged() const { return principal_.engaged(); }
  // Whether anything that another process can bring about has failed since it began: a failure on
  // a thread of the device's that its files did not decide (a loan refused, a reverse call that
  // failed, work of its own that did not run), or a heap request that failed, on any thread. What
  // it then read is no answer.
  [[nodiscard]] bool ran_into_failure() const;

 private:
  uint32_t heap_failures_;
  uint32_t work_not_run_;
  WorkingFor principal_;
};

// Tells the device's own load, when the calling thread works for the device, that a call to another
// process has failed.
void dl_note_outside_failure();

// 1 when a module, or the shell, contains the address. The texts are the module's own.
int dladdr(const void* address, Dl_info* info);
// The same for the exception handler. It takes the link lock if that comes within a moment, so that
// a close on another thread cannot free what it reads; the faulting thread may hold the lock for
// ever, and then it reads without.
int ravix_dladdr(const void* address, Dl_info* info);
// Copies the path of the object that contains the address; 0 when there is none.
int ravix_get_skel_name(uint32_t address, char* buffer, uint32_t size);

// 0 when unknown.
uint32_t get_module_load_address(const void* handle);
uint32_t get_module_load_size(const void* handle);

// Appends the list of loaded modules. It takes no lock, so that a crash report can use it.
int rtld_update_process_state_log(ProcessStateLog* log);

// `load` runs once a module is initialised, `unload` before it is finalised. Either may be nullptr.
using rtld_load_hook = void (*)(const char* path, uint32_t path_length, void* handle,
                                uint32_t load_address, uint32_t load_size);
using rtld_unload_hook = void (*)(void* handle);
void rtld_register_notify(rtld_load_hook load, rtld_unload_hook unload);

// Counts the pending thread_local destructors of the module that contains `address`, by +1 or -1.
// The module stays in memory while it has any.
extern "C" void __dl_cxa_refcount(const void* address, int delta);

// Two slots of a module's GOT, as its code passes them for a thread-local variable.
struct tls_index {
  uintptr_t module;
  uintptr_t offset;
};
void* __tls_get_addr(const tls_index* index);

}  // namespace ravix
