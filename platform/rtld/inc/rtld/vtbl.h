// The runtime linker's service table, and its start.
//
// The linker knows nothing of the PD. Whatever it needs it calls through this table, in which an
// empty slot selects a default or turns a feature off.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavo/sync.h"
#include "rtld/placement.h"

namespace ravix {

struct rtld_memfile;
struct sigverify_ctx;
struct sigverify_stream;

// The room that the linker provides for a sigverify_stream.
inline constexpr uint32_t kVerifyStreamSize = 112 + 2 * sizeof(void*);

inline constexpr int kVerifyRefused = -1;

// Slots are only ever appended, so that an older, shorter table still works.
struct rtld_vtbl {
  size_t size = sizeof(rtld_vtbl);
  void (*log)(uint32_t level, const char* file, int line, const char* format, ...);

  // All or none. Without them modules are not checked. `start` and `segment` give kVerifyRefused
  // when the module is refused, and another code when it could not be checked.
  struct Verify {
    int (*start)(const char* name, const uint8_t* header, uint32_t header_length,
                 const uint8_t* hash_segment, uint32_t hash_length, sigverify_ctx** context);
    int (*segment)(sigverify_ctx* context, uint32_t index, const void* bytes, uint32_t length);
    int (*stop)(sigverify_ctx* context);
  } verify;

  // Each defaults to the standard library's call. What `malloc` gives must have a DSP address.
  struct System {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int32_t (*read)(int fd, void* destination, uint32_t count);
    int32_t (*lseek)(int fd, int32_t offset, int whence);
    void* (*malloc)(size_t size);
    void (*free)(void* block);
    rtld_map_fn* mmap;
    rtld_unmap_fn* munmap;
    rtld_protect_fn* mprotect;
  } system;

  struct IslandHeap {
    int (*allocate)(uint32_t size, uint32_t* address, uint32_t* write_address);
    void (*free)(uint32_t address);
    int (*protect)(uint32_t address, uint32_t length, uint32_t protection);
  };
  // All or none.
  struct IslandHeaps {
    IslandHeap code;
    IslandHeap data;
  } island_heaps;

  // All or none. Without them a segment is read first and checked afterwards.
  struct StreamHash {
    int (*init)(sigverify_ctx* context, uint32_t index, sigverify_stream* stream);
    int (*update)(sigverify_stream* stream, const void* bytes, uint32_t length);
    int (*finalize)(sigverify_stream* stream);
  } stream_hash;

  // The worker pool. Without it all work runs on the calling thread.
  int (*post)(void (*job)(void*), void* context);
  int (*collect)(void* const* contexts, int* done, int count, int* completed);
  void (*block)();
  void (*unblock)();
  int (*sem_init)(kavo_sem_t** semaphore);
  int (*sem_close)(kavo_sem_t** semaphore);
  int (*sem_down)(kavo_sem_t* semaphore);
  int (*sem_up)(kavo_sem_t* semaphore);

  // Each answers 0 for a name that it applies to.
  int (*sym_override)(const char* path, const char* name, uint32_t value, uint32_t* replacement);
  int (*sym_blacklist)(const char* name);

  // All or none. Without them a micro-image module is refused.
  struct IslandMap {
    rtld_map_fn* mmap;
    rtld_unmap_fn* munmap;
    rtld_protect_fn* mprotect;
  } island_map;

  uint64_t (*time_us)();
  int (*check_arch)(uint32_t e_flags);  // 1 accepts
  int (*loading_allowed)();
  // `hash_segment` is the address kMapFailed when the module has none. A result of 0 accepts.
  void (*check_version)(const char* version_note, const uint8_t* header, uint32_t header_length,
                        const uint8_t* hash_segment, uint32_t hash_length, const char* name,
                        int* result);
  uint32_t (*island_mmap2)(uint32_t hint, uint32_t length, uint32_t protection, uint32_t flags,
                           int fd, uint32_t offset, void* context, uint32_t descriptor);

  // All or none: the application processor's whole file, mapped into the PD.
  struct MappedOpen {
    int (*open)(const char* variable, const char* separator, const char* path, const char* mode,
                int* fd, int* length);
    int (*close)(int fd);
    // `*length` gets how far the mapping reaches from `*address`.
    int (*map)(int fd, void** address, uint32_t* length);
    int (*unmap)(int fd);
    int (*permitted)(const char* path);
  } mapped_open;

  // What an RTLD_SHARED module needs.
  int (*get_pool_ids)(const char* name, int32_t* r_pool, int32_t* rw_pool,
                      rtld_shared_ctx* context);
  rtld_map_fn* shared_mmap;
  rtld_unmap_fn* shared_munmap;

  int (*is_preloaded)(const char* path);  // bit 0
  int (*map_preloaded)(user_ctx* request, preload_data* answer);

  void (*release_votes)(const char* path);
  int (*query_shared_file)(rtld_memfile* file, uint32_t* base, uint32_t* length);

  // Not called by the linker.
  int (*map_shell_symtab)(uint32_t argument);
  int (*unmap_shell_symtab)(uint32_t argument);
};
static_assert(sizeof(rtld_vtbl) == 55 * sizeof(void*) &&
              offsetof(rtld_vtbl, post) == 23 * sizeof(void*) &&
              offsetof(rtld_vtbl, mapped_open) == 41 * sizeof(void*));

// Starts the linker, once, with the shell image at `base` as its first object. `builtin` names the
// libraries whose symbols the shell provides itself. 1 when started, 0 on failure.
int dlinitex_pie(int count, const char* const* builtin, const rtld_vtbl* table, uint32_t base);
int dlinitex(int count, const char* const* builtin, const rtld_vtbl* table);
int dlinit(int count, const char* const* builtin);
// Releases what the start allocated. Loaded modules stay.
void dldeinit();

// Installs a copy of the table, or the defaults for nullptr. 0 when the table is refused.
int _rtld_set_vtbl(const rtld_vtbl* table);
int rtld_init_update_vtbl();

}  // namespace ravix
