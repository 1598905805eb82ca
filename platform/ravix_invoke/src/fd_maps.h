// Fd maps: the buffers that the application shares by descriptor, and their one DSP mapping each.
//
// A call may pass a descriptor without saying where its buffer is. That leaves a placeholder, which
// its first user completes by asking the application, and which its last user gives back.
#pragma once

#include "base/heap.h"
#include "ravix_invoke/buffer_ref.h"
#include "ravix_invoke/process.h"
#include "region.h"

namespace ravix {

// Guarded by the process lock.
struct fd_map : ListNode<> {
  uint32_t refs = 1;  // the registration, each call that passes the fd, each user, each queue
  uint32_t users;     // each mapping taken, and each get
  uint32_t holds;     // each queue or state block that lives in it
  int32_t fd;
  MapKind flags;
  uint32_t offset;  // of the buffer in the descriptor's memory
  uint64_t length;
  AddressRange physical;  // empty while a placeholder is not completed
  AddressRange dsp;       // empty, like `set`, while it is not mapped
  SetPtr set;
  bool placeholder;   // made without a device address; stays true once completed
  bool request_user;  // one of the users is the map request that registered it

  // Work on the record that has to let go of the process lock is done in turns.
  bool asking;           // the application is being asked to register it, or to take that back
  bool mapping;          // the root PD is being asked to map it
  uint32_t in_progress;  // threads that have or await a turn; they keep the record alive
  kavo_cond_t turn_ended;

  uint64_t message_context;  // of the invocation that moved it to the cleanup list
};

// Whether the kind is mapped by its map request, and stays so whatever its other users do.
[[nodiscard]] constexpr bool is_mapped_at_registration(uint32_t kind) {
  return kind == RAVIX_MAP_FD || kind == RAVIX_MAP_FD_EXTENDED;
}

// The caller of these two holds the process lock.
[[nodiscard]] inline fd_map* find_fd_map(const invoke_process& proc, int fd) {
  return proc.live.fd_maps.find_if([fd](const fd_map& map) { return map.fd == fd; });
}
[[nodiscard]] RpcPtr<fd_map> unlink_fd_map(invoke_process& proc, fd_map& map);

// ---- Registration ----

enum class Registration {
  ByRequest,  // registers the descriptor or completes its placeholder; else OMN_ERR_ALREADY
  ByCall,     // takes a reference on a known descriptor
};

[[nodiscard]] int ravix_invoke_static_map_fd_alloc(invoke_process& proc, int fd, uint32_t offset,
                                                   uint64_t length, const PageEntry& page,
                                                   MapKind kind, Registration mode);
// Removes the registration and its mapping; of a placeholder, only the mapping.
[[nodiscard]] int ravix_invoke_static_map_fd_free(invoke_process& proc, int fd);

[[nodiscard]] int ravix_invoke_static_map_fd_find(invoke_process& proc, int fd, BufferRef operation,
                                                  uint32_t* address, uint32_t* length,
                                                  uint32_t* stream_id);
[[nodiscard]] int ravix_invoke_fd_getinfo(invoke_process& proc, int fd, uint32_t* length);

// ---- Users ----

// Who takes or leaves a mapping. The map request counts as a user at most once.
enum class FdUser { Module, MapRequest };

struct FdMapping {
  int fd;
  uint64_t requested_address;  // 0 for any
  uint64_t size;
  uint32_t flags;
  int32_t offset;
  uint8_t permission;
  uint8_t cache_attr;
};

// The mapping that a module asks for with a ZAL_PROT_* word.
[[nodiscard]] FdMapping fd_mapping_for(int fd, uint64_t size, uint32_t prot, uint32_t flags,
                                       int32_t offset);

// Adds a user, and maps the whole buffer if it is the first. `*address` gets that of the offset.
[[nodiscard]] int ravix_invoke_fd_mmap_create(invoke_process& proc, const FdMapping& request,
                                              uint64_t* address, FdUser user = FdUser::Module);
// Drops a user of `fd`, or with -1 of the mapping that contains the range. The last one unmaps.
[[nodiscard]] int ravix_invoke_fd_mmap_destroy(invoke_process& proc, int fd, uint64_t address,
                                               uint64_t length, FdUser user = FdUser::Module);

// Every output may be nullptr. Asking for the device address completes a placeholder.
struct FdOutputs {
  uint64_t* address;  // 0 while it is not mapped
  uint64_t* physical;
  uint32_t* kind;
  uint64_t* length;
};

// Reports on a descriptor, and with `take_reference` becomes its user until the put.
[[nodiscard]] int ravix_invoke_fd_mmap_get(invoke_process& proc, int fd, const FdOutputs& outputs,
                                           bool take_reference);
[[nodiscard]] int ravix_invoke_fd_mmap_put(invoke_process& proc, int fd);

}  // namespace ravix
